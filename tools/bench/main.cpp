// velk-bench: how fast each nonce-scan kernel runs on this CPU, and the
// facts around that figure. main reads the options, hides the instruction
// sets --mask names and runs one mode (modes.h): the rate table (rates.cpp)
// by default, or --list, --units or --trials.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "chain/sha256/dispatch/cpu_mask.h"
#include "tools/bench/clock.h"
#include "tools/bench/modes.h"
#include "tools/bench/options.h"

namespace {

using velkbench::Options;

void usage(FILE* out) {
    std::fputs(
        "usage: velk-bench [--seconds S] [--threads N] [--repeat N] [--kernel NAME] [--json]\n"
        "                  [--mask SETS] [--trials N] [--list [--json]]\n"
        "  --seconds S    length of each timed figure (default 3)\n"
        "  --threads N    thread count of the all-threads figures (default: all processors)\n"
        "  --repeat N     measure every figure N times, round-robin, and keep the best\n"
        "                 (also shows the worst and the spread; default 1)\n"
        "  --kernel NAME  measure only this form, or the one a family name stands for\n"
        "                 (see --list)\n"
        "  --json         one JSON object on standard output instead of the table (with\n"
        "                 --list, the list: see there)\n"
        "  --cpu-time     rate per second of CPU time each thread got, not of wall time\n"
        "                 (for a machine busy with other work; hides contention)\n"
        "  --variants     measure every form (shani1..6, ...), not only the one each family\n"
        "                 is known for and the start-up trial's choice\n"
        "  --list         list every form built in, the family it belongs to (marked * on\n"
        "                 the form the family's name stands for), the instruction sets it\n"
        "                 needs, whether this CPU runs it (after --mask) and what it is, then\n"
        "                 exit. With --json, one object: \"caps\" (the sets left to the\n"
        "                 kernels), \"detected\", \"hidden\" (lists of set names) and \"forms\",\n"
        "                 each with \"name\", \"family\", \"known\" (the form the family's\n"
        "                 name stands for), \"needs\" (set names), \"supported\", \"runs\"\n"
        "                 (supported and self-tested), \"forced\" (the form VELK_KERNEL\n"
        "                 naming it runs) and \"description\"\n"
        "  --ceiling      also each kernel's port bound and code size (see performance.md)\n"
        "  --mask SETS    run as a CPU without these instruction sets, comma-separated:\n"
        "                 avx512, avx2, avx, bmi2, sha, neon (instead of VELK_CPU_MASK's)\n"
        "  --units        how the core's execution units share kinds of work (SHA, 128-,\n"
        "                 256-, 512-bit vector, scalar), alone and side by side, then exit\n"
        "  --trials N     run the start-up choice (self-test and speed trial) N times, as N\n"
        "                 start-ups of the miner would, and count the forms it picks, then\n"
        "                 exit\n",
        out);
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--json") {
            o.json = true;
        } else if (a == "--cpu-time") {
            o.cpuTime = true;
        } else if (a == "--ceiling") {
            o.ceiling = true;
        } else if (a == "--units") {
            o.units = true;
        } else if (a == "--variants") {
            o.variants = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--seconds" || a == "--threads" || a == "--repeat" || a == "--kernel" ||
                   a == "--mask" || a == "--trials") {
            const char* v = value();
            if (!v) return false;
            char* end = nullptr;
            if (a == "--kernel") {
                o.kernel = v;
            } else if (a == "--mask") {
                o.mask = v;
            } else if (a == "--seconds") {
                o.seconds = std::strtod(v, &end);
                if (*end || !(o.seconds > 0 && o.seconds <= 3600)) return false;
            } else {
                const long n = std::strtol(v, &end, 10);
                if (*end || n < 1 || n > 1024) return false;
                (a == "--threads"  ? o.threads
                 : a == "--trials" ? o.trials
                                   : o.repeat) = static_cast<int>(n);
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage(stderr);
        return 2;
    }
    velkbench::useCpuTime(o.cpuTime);
    if (o.mask) {
        // Before anything asks which kernels this CPU supports.
        const chain::sha256::CpuMask m = chain::sha256::parseCpuMask(o.mask);
        if (!m.error.empty()) {
            std::fprintf(stderr, "velk-bench: --mask: %s\n", m.error.c_str());
            usage(stderr);
            return 2;
        }
        chain::sha256::hideCpuCaps(m.hidden);
    }
    const std::string hidden = chain::sha256::cpuMaskNames(chain::sha256::hiddenCpuCaps());
    if (o.threads == 0)
        o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    if (o.units) return velkbench::unitsTable(o.repeat);
    if (o.list) return velkbench::listForms(hidden, o.json);
    if (o.trials > 0) return velkbench::trialsTable(o.trials, hidden);
    return velkbench::rateTable(o, hidden);
}
