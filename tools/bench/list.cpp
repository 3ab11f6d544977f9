// velk-bench --list: every form built in, the family it belongs to, the
// instruction sets it needs, whether this CPU runs it (supported and
// self-tested, after VELK_CPU_MASK or --mask) and what it is; with --json
// the same as one object, which the end-to-end tests take their list of
// forms from. Everything here is read from the registry: no list of what
// a form needs is kept anywhere else.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "chain/sha256/dispatch/caps.h"
#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/dispatch/cpu_mask.h"
#include "chain/sha256/dispatch/registry.h"
#include "chain/sha256/dispatch/self_test.h"
#include "support/json.h"
#include "tools/bench/modes.h"
#include "tools/bench/spread.h"

namespace velkbench {
namespace {

using chain::sha256::Caps;
using chain::sha256::Kernel;

struct Entry {
    const Kernel* form;
    std::string_view family;
    bool known;      // the form the family's name stands for
    bool supported;  // its needs are left to the kernels on this CPU
    bool runs;       // supported, and it passed the self-test
    // The form the miner runs when VELK_KERNEL names this one: itself when
    // it runs, else the next in rank that does.
    std::string_view forced;
};

std::vector<Entry> entries() {
    const auto kernels = chain::sha256::allKernels();
    std::vector<Entry> out;
    for (const Kernel& k : kernels) {
        const bool known = chain::sha256::formName(k.family) == k.name;
        const bool supported = k.supported();
        const bool runs = supported && chain::sha256::selfTest(k);
        const std::string_view forced =
            chain::sha256::chooseKernel(kernels, chain::sha256::formName(k.name)).name;
        out.push_back({&k, k.family, known, supported, runs, forced});
    }
    return out;
}

std::vector<std::string_view> capNameList(Caps caps) {
    std::vector<std::string_view> names;
    for (const chain::sha256::CapName& n : chain::sha256::kCapNames)
        if ((caps & n.cap) != 0) names.push_back(n.name);
    return names;
}

template <class Names>
void appendNames(std::string& out, const Names& names) {
    out += '[';
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        support::json::appendQuoted(out, names[i]);
    }
    out += ']';
}

// The sets by the names of caps.h, also the hidden ones (which the table
// names as --mask does).
void printJson(const std::vector<Entry>& list) {
    std::string out = "{\"caps\":";
    appendNames(out, capNameList(chain::sha256::cpuCaps()));
    out += ",\"detected\":";
    appendNames(out, capNameList(chain::sha256::detectedCaps()));
    out += ",\"hidden\":";
    appendNames(out, capNameList(chain::sha256::hiddenCpuCaps()));
    out += ",\"forms\":[";
    for (size_t i = 0; i < list.size(); ++i) {
        const Entry& e = list[i];
        out += i ? ",{\"name\":" : "{\"name\":";
        support::json::appendQuoted(out, e.form->name);
        out += ",\"family\":";
        support::json::appendQuoted(out, e.family);
        out += e.known ? ",\"known\":true" : ",\"known\":false";
        out += ",\"needs\":";
        appendNames(out, capNameList(e.form->needs));
        out += e.supported ? ",\"supported\":true" : ",\"supported\":false";
        out += e.runs ? ",\"runs\":true" : ",\"runs\":false";
        out += ",\"forced\":";
        support::json::appendQuoted(out, e.forced);
        out += ",\"description\":";
        support::json::appendQuoted(out, e.form->description);
        out += '}';
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}

void printTable(const std::string& hidden, const std::vector<Entry>& list) {
    if (!hidden.empty()) std::printf("hidden instruction sets: %s\n", hidden.c_str());
    const std::string caps = chain::sha256::capNames(chain::sha256::cpuCaps());
    std::printf("instruction sets: %s\n", caps.empty() ? "none the kernels use" : caps.c_str());
    std::vector<std::string> families, needs;
    int familyWidth = 7, needsWidth = 5;  // "family", "needs"
    for (const Entry& e : list) {
        families.push_back(std::string(e.family) + (e.known ? "*" : ""));
        const std::string n = chain::sha256::capNames(e.form->needs);
        needs.push_back(n.empty() ? "-" : n);
        familyWidth = std::max(familyWidth, static_cast<int>(families.back().size()));
        needsWidth = std::max(needsWidth, static_cast<int>(needs.back().size()));
    }
    std::printf("%-*s %-*s %-*s %-8s %s\n", kNameWidth, "name", familyWidth, "family", needsWidth,
                "needs", "this CPU", "description");
    for (size_t i = 0; i < list.size(); ++i) {
        const Entry& e = list[i];
        const char* usable = e.runs ? "yes" : e.supported ? "failed" : "no";
        std::printf("%-*.*s %-*s %-*s %-8s %.*s\n", kNameWidth,
                    static_cast<int>(e.form->name.size()), e.form->name.data(), familyWidth,
                    families[i].c_str(), needsWidth, needs[i].c_str(), usable,
                    static_cast<int>(e.form->description.size()), e.form->description.data());
    }
    std::printf(
        "\n*: the form the family's name stands for (in VELK_KERNEL and --kernel). this CPU:\n"
        "no where it lacks a set the form needs, failed where the form failed its self-test.\n");
}

}  // namespace

std::string_view knownAs(const Kernel& k) {
    for (const chain::sha256::KernelAlias& a : chain::sha256::kernelAliases())
        if (a.form == k.name) return a.name;
    return {};
}

int listForms(const std::string& hidden, bool json) {
    const std::vector<Entry> list = entries();
    if (json)
        printJson(list);
    else
        printTable(hidden, list);
    return 0;
}

}  // namespace velkbench
