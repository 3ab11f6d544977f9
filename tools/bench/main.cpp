// velk-bench: the steady hash rate of each nonce-scan kernel this CPU
// supports, with one thread and with all threads, as a ratio to a baseline
// measured in the same run: single-stream SHA-256 on OpenSSL at two
// compressions per nonce (what a plain miner hashing from a midstate does
// at best).
//
// Each figure is a timed loop over whole scan batches, as the miner's
// workers run them, with a limit that almost never passes; the best of
// --repeat runs is kept, since other load on the machine only ever slows a
// run down; the worst and the spread are reported beside it.
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/dispatch/cpu_mask.h"
#include "chain/sha256/dispatch/registry.h"
#include "chain/sha256/dispatch/self_test.h"
#include "chain/sha256/reference.h"
#include "chain/sha256/scan.h"
#include "support/cpu_clock.h"
#include "tools/bench/ceiling.h"
#include "tools/bench/spread.h"
#include "tools/bench/units.h"

namespace {

using chain::sha256::Kernel;
using chain::sha256::kScanBatch;
using chain::sha256::ScanWork;
using Clock = std::chrono::steady_clock;

// Per-figure clock: wall time by default, the thread's CPU time on request.
bool gCpuTime = false;

double threadSeconds() {
    if (gCpuTime) {
        return support::threadCpuSeconds();
    }
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

struct Options {
    double seconds = 3.0;
    int threads = 0;
    int repeat = 1;
    bool json = false;
    bool variants = false;
    bool list = false;
    bool cpuTime = false;
    bool ceiling = false;
    bool units = false;
    int trials = 0;  // --trials: start-up trials to run instead of the table
    std::string kernel;
    const char* mask = nullptr;  // --mask's list, when given
};

void usage(FILE* out) {
    std::fputs(
        "usage: velk-bench [--seconds S] [--threads N] [--repeat N] [--kernel NAME] [--json]\n"
        "                  [--mask SETS] [--trials N]\n"
        "  --seconds S    length of each timed figure (default 3)\n"
        "  --threads N    thread count of the all-threads figures (default: all processors)\n"
        "  --repeat N     measure every figure N times, round-robin, and keep the best\n"
        "                 (also shows the worst and the spread; default 1)\n"
        "  --kernel NAME  measure only this form, or the one a family name stands for\n"
        "                 (see --list)\n"
        "  --json         one JSON object on standard output instead of the table\n"
        "  --cpu-time     rate per second of CPU time each thread got, not of wall time\n"
        "                 (for a machine busy with other work; hides contention)\n"
        "  --variants     measure every form (shani1..6, ...), not only the one each family\n"
        "                 is known for and the start-up trial's choice\n"
        "  --list         list every form built in, the family name it is known by, whether\n"
        "                 this CPU can run it, and what it is, then exit\n"
        "  --ceiling      also each kernel's port bound and code size (see performance.md)\n"
        "  --mask SETS    run as a CPU without these instruction sets, comma-separated:\n"
        "                 avx512, avx2, sha, neon (instead of VELK_CPU_MASK's)\n"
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

// One thread's share of a figure: hashes run until stop, then the count and
// the time the thread itself measured.
struct Tally {
    uint64_t hashes = 0;
    double seconds = 0;
};

template <class Body>
double measure(int threads, double seconds, Body body) {
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            tallies[t] = body(t, stop);
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (auto& th : pool) th.join();
    double rate = 0;
    for (const Tally& tl : tallies) rate += static_cast<double>(tl.hashes) / tl.seconds;
    return rate;
}

std::array<uint8_t, 80> benchHeader(int thread) {
    return chain::sha256::sampleHeader(static_cast<uint32_t>(thread) * 101 + 1);
}

Tally runKernel(const Kernel& k, int thread, const std::atomic<bool>& stop) {
    const ScanWork work = chain::sha256::prepareScan(benchHeader(thread));
    std::vector<uint32_t> found(kScanBatch);
    Tally t;
    uint32_t nonce = 0;
    size_t sink = 0;
    const double start = threadSeconds();
    while (!stop.load(std::memory_order_relaxed)) {
        sink += k.scan(work, nonce, kScanBatch, 0, found.data());
        nonce += kScanBatch;  // wraps with the batch edge exactly at 2^32
        t.hashes += kScanBatch;
    }
    t.seconds = threadSeconds() - start;
    if (sink == ~size_t{0}) std::puts("");  // keeps the results alive
    return t;
}

// The baseline, ref: OpenSSL's SHA-256 as fast as it runs on one stream,
// i.e. over a long message, counted as two compressions per nonce. That is
// the best any one-hash-at-a-time miner on OpenSSL could reach.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Tally runReference(int, const std::atomic<bool>& stop) {
    static const std::vector<uint8_t> message(64 * 1024, 0x5a);
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    Tally t;
    const double start = threadSeconds();
    while (!stop.load(std::memory_order_relaxed)) {
        SHA256_Update(&ctx, message.data(), message.size());
        t.hashes += message.size() / 128;
    }
    t.seconds = threadSeconds() - start;
    uint8_t digest[32];
    SHA256_Final(digest, &ctx);
    return t;
}

// A plain sha256d miner loop on OpenSSL, for comparison: per nonce, one
// compression of the header's second block from the midstate and one of
// the padded first digest from the initial state, by OpenSSL's SHA-256
// block function (SHA256_Transform, deprecated in OpenSSL 3 but exactly
// that function with no buffering around it). It pays for the hand-over of
// the digest through memory, so it is slower than ref.
Tally runReferenceLoop(int thread, const std::atomic<bool>& stop) {
    const auto header = benchHeader(thread);
    SHA256_CTX mid, fresh;
    SHA256_Init(&fresh);
    SHA256_Init(&mid);
    SHA256_Transform(&mid, header.data());
    alignas(16) uint8_t block1[64] = {}, block2[64] = {};
    std::memcpy(block1, header.data() + 64, 16);
    block1[16] = 0x80;
    block1[62] = 0x02;  // 640 bits
    block1[63] = 0x80;
    block2[32] = 0x80;
    block2[62] = 0x01;  // 256 bits
    Tally t;
    uint32_t nonce = 0;
    uint32_t sink = 0;
    const double start = threadSeconds();
    while (!stop.load(std::memory_order_relaxed)) {
        for (uint32_t i = 0; i < kScanBatch; ++i, ++nonce) {
            std::memcpy(block1 + 12, &nonce, 4);
            SHA256_CTX c = mid;
            SHA256_Transform(&c, block1);
            for (int w = 0; w < 8; ++w) {
                const uint32_t v = __builtin_bswap32(c.h[w]);
                std::memcpy(block2 + 4 * w, &v, 4);
            }
            SHA256_CTX d = fresh;
            SHA256_Transform(&d, block2);
            sink += (d.h[7] == 0);
        }
        t.hashes += kScanBatch;
    }
    t.seconds = threadSeconds() - start;
    if (sink == 0xFFFFFFFFu) std::puts("");
    return t;
}
#pragma GCC diagnostic pop

// The registry as it stands in this build: the ranked kernels in the order
// the miner tries them, then the variants.
// Each port bound is the best of kBoundRounds x kBoundSamples samples of
// kBoundSample seconds, the rounds going round-robin over the kernels:
// with a few samples taken back to back, two measurements of one mix could
// differ by more than the forms being compared, on a shared machine.
constexpr int kBoundRounds = 10;
constexpr int kBoundSamples = 4;
constexpr double kBoundSample = 0.025;

// The clock is sampled as the bounds are: the best of short samples, a few
// in every round of figures and of bounds.
constexpr int kClockSamples = 6;
constexpr double kClockSample = 0.01;

// The family name a form is known by, if any.
std::string_view familyOf(const Kernel& k) {
    for (const chain::sha256::KernelAlias& a : chain::sha256::kernelAliases())
        if (a.form == k.name) return a.name;
    return {};
}

void listKernels() {
    std::printf("%-*s %-10s %-9s %s\n", velkbench::kNameWidth, "name", "known as", "this CPU",
                "description");
    for (const Kernel& k : chain::sha256::allKernels()) {
        const char* usable = !k.supported() ? "no" : chain::sha256::selfTest(k) ? "yes" : "failed";
        const std::string_view family = familyOf(k);
        std::printf("%-*.*s %-10.*s %-9s %.*s\n", velkbench::kNameWidth,
                    static_cast<int>(k.name.size()), k.name.data(), static_cast<int>(family.size()),
                    family.data(), usable, static_cast<int>(k.description.size()),
                    k.description.data());
    }
}

// velk-bench --trials: the miner's start-up choice, made afresh each time
// (activeKernel makes it once a process), and the thread CPU time each took.
void printTrials(int trials) {
    std::vector<std::pair<std::string, int>> picks;
    double least = 0, most = 0;
    for (int t = 0; t < trials; ++t) {
        const double start = support::threadCpuSeconds();
        const std::string name(chain::sha256::fastestUsable(chain::sha256::allKernels()).name);
        const double took = support::threadCpuSeconds() - start;
        least = t ? std::min(least, took) : took;
        most = t ? std::max(most, took) : took;
        const auto it = std::find_if(picks.begin(), picks.end(),
                                     [&](const auto& p) { return p.first == name; });
        if (it == picks.end())
            picks.emplace_back(name, 1);
        else
            ++it->second;
    }
    std::printf("start-up choice, %d times: %.3f-%.3f s of CPU time each\n", trials, least, most);
    std::printf("%-*s %6s\n", velkbench::kNameWidth, "picked", "times");
    for (const auto& [name, n] : picks)
        std::printf("%-*s %6d\n", velkbench::kNameWidth, name.c_str(), n);
}

// The core's clock, in cycles per second of the figures' clock: a chain of
// dependent scalar additions, one cycle each on every core we know, so that
// rates from machines of different clocks compare as cycles per nonce. The
// addend is a register the compiler cannot see into: Golden Cove and later
// Intel cores add small immediates in the renamer, several per cycle.
double chainHz(double seconds) {
    constexpr uint64_t kAddsPerTurn = 200;
    uint64_t turns = 1000, x = 0, one = 1;
    __asm__ volatile("" : "+r"(one));
    for (;;) {
        const double t0 = threadSeconds();
        for (uint64_t i = 0; i < turns; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __asm__ volatile(".rept 200\n\tadd %1, %0\n\t.endr" : "+r"(x) : "r"(one));
#elif defined(__aarch64__)
            __asm__ volatile(".rept 200\n\tadd %0, %0, %1\n\t.endr" : "+r"(x) : "r"(one));
#else
            return 0;
#endif
        }
        const double dt = threadSeconds() - t0;
        if (dt >= seconds) return static_cast<double>(turns * kAddsPerTurn) / dt;
        turns *= 2;
    }
}

struct Row {
    std::string name;
    double one = 0, all = 0;  // the best runs
    velkbench::Runs oneRuns, allRuns;
    Row(std::string n) : name(std::move(n)) {}
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage(stderr);
        return 2;
    }
    gCpuTime = o.cpuTime;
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

    if (o.units) {
        // The real processor's units: --mask does not hide instructions from
        // the blocks, only kernels from the trial.
        double hz = 0;
        for (int i = 0; i < 3 * kClockSamples; ++i) hz = std::max(hz, chainHz(kClockSample));
        if (!velkbench::printUnits(threadSeconds, hz, o.repeat)) {
            std::fprintf(stderr, "velk-bench: --units: x86-64 only\n");
            return 2;
        }
        return 0;
    }
    if (o.list) {
        if (!hidden.empty()) std::printf("hidden instruction sets: %s\n", hidden.c_str());
        listKernels();
        return 0;
    }
    if (o.trials > 0) {
        if (!hidden.empty()) std::printf("hidden instruction sets: %s\n", hidden.c_str());
        printTrials(o.trials);
        return 0;
    }
    // The trial's choice first: it is what the miner runs, and the table
    // says where it stands.
    const std::string_view chosen = chain::sha256::activeKernel().name;
    const std::string_view wanted = chain::sha256::formName(o.kernel);
    std::vector<Kernel> kernels;
    for (const Kernel& k : chain::sha256::allKernels()) {
        // Without --variants: the form each family is known for and the
        // trial's choice.
        if (o.kernel.empty() ? !(o.variants || k.name == chosen || !familyOf(k).empty())
                             : k.name != wanted)
            continue;
        if (k.supported() && chain::sha256::selfTest(k)) kernels.push_back(k);
    }
    if (kernels.empty()) {
        std::fprintf(stderr, "velk-bench: no usable kernel%s%s\n",
                     o.kernel.empty() ? "" : " named ", o.kernel.c_str());
        return 1;
    }
    if (!o.json) {
        std::printf(
            "velk-bench: %d thread%s, %.1f s per figure, best of %d; the start-up trial chose: "
            "%.*s\n",
            o.threads, o.threads == 1 ? "" : "s", o.seconds, o.repeat,
            static_cast<int>(chosen.size()), chosen.data());
        if (!hidden.empty())
            std::printf("hidden instruction sets: %s (as on a CPU without them)\n", hidden.c_str());
        std::fflush(stdout);
    }
    // A short warm-up so the first figure is not taken at a lower clock.
    measure(o.threads, 0.3, runReference);

    // Every figure is measured once per round, round after round, keeping
    // each figure's best: a burst of other load then spoils one sample of
    // several figures rather than every sample of one.
    using Body = std::function<Tally(int, const std::atomic<bool>&)>;
    std::vector<Row> rows;
    std::vector<Body> bodies;
    rows.push_back({"ref"});
    bodies.push_back(runReference);
    rows.push_back({"openssl"});
    bodies.push_back(runReferenceLoop);
    for (const Kernel& k : kernels) {
        rows.push_back({std::string(k.name)});
        bodies.push_back(
            [k](int t, const std::atomic<bool>& stop) { return runKernel(k, t, stop); });
    }
    // The clock, in every round beside the figures: the best sample (a
    // busy machine only ever makes the chain look slower).
    double hz = 0;
    for (int round = 0; round < o.repeat; ++round) {
        for (int i = 0; i < kClockSamples; ++i) hz = std::max(hz, chainHz(kClockSample));
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i].oneRuns.add(measure(1, o.seconds, bodies[i]));
            rows[i].allRuns.add(measure(o.threads, o.seconds, bodies[i]));
            rows[i].one = rows[i].oneRuns.best;
            rows[i].all = rows[i].allRuns.best;
        }
    }
    std::vector<velkbench::KernelCode> codes;
    for (size_t i = 2; o.ceiling && i < rows.size(); ++i) {
        const Kernel& k = kernels[i - 2];
        codes.push_back(velkbench::analyseKernel(k.loop ? k.loop : k.scan, k.step));
    }
    for (int round = 0; o.ceiling && round < kBoundRounds; ++round) {
        for (velkbench::KernelCode& c : codes)
            velkbench::sampleBounds(c, threadSeconds, kBoundSample, kBoundSamples);
        // The clock as often, so that both are the best of as many chances
        // to run undisturbed.
        for (int i = 0; i < kClockSamples; ++i) hz = std::max(hz, chainHz(kClockSample));
    }
    const Row ref = rows[0];
    const Row loop = rows[1];
    rows.erase(rows.begin(), rows.begin() + 2);

    if (o.json) {
        std::printf(
            "{\"threads\":%d,\"seconds\":%.3f,\"repeat\":%d,\"default\":\"%.*s\",\"hidden\":\"%s\","
            "\"clock_hz\":%.0f,",
            o.threads, o.seconds, o.repeat, static_cast<int>(chosen.size()), chosen.data(),
            hidden.c_str(), hz);
        std::printf("\"ref\":{\"one\":%.0f,\"all\":%.0f%s},", ref.one, ref.all,
                    velkbench::runsJson(ref.oneRuns, ref.allRuns).c_str());
        std::printf("\"openssl_loop\":{\"one\":%.0f,\"all\":%.0f%s},\"kernels\":[", loop.one,
                    loop.all, velkbench::runsJson(loop.oneRuns, loop.allRuns).c_str());
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            std::printf(
                "%s{\"name\":\"%s\",\"one\":%.0f,\"all\":%.0f,\"ratio_one\":%.3f,"
                "\"ratio_all\":%.3f,\"scaling\":%.3f,\"cycles_per_nonce\":%.1f%s%s}",
                i ? "," : "", r.name.c_str(), r.one, r.all, r.one / ref.one, r.all / ref.all,
                r.all / r.one, hz / r.one, velkbench::runsJson(r.oneRuns, r.allRuns).c_str(),
                o.ceiling ? velkbench::ceilingJson(codes[i], r.one).c_str() : "");
        }
        std::printf("]}\n");
        return 0;
    }
    std::printf("\n%-*s %14s %8s %8s %14s %8s %8s\n", velkbench::kNameWidth, "kernel", "1 thread",
                "x ref", "cyc/n", "all threads", "x ref", "scaling");
    const auto line = [&](const Row& r) {
        std::printf("%-*s %10.2f M/s %7.2fx %8.1f %10.2f M/s %7.2fx %7.2fx\n",
                    velkbench::kNameWidth, r.name.c_str(), r.one / 1e6, r.one / ref.one, hz / r.one,
                    r.all / 1e6, r.all / ref.all, r.all / r.one);
    };
    line(ref);
    line(loop);
    for (const Row& r : rows) line(r);
    std::printf(
        "\nref: OpenSSL's SHA-256 on one stream (a long message), at two compressions per nonce.\n"
        "openssl: a plain sha256d loop on OpenSSL's block function, two compressions per nonce\n"
        "from a midstate. M/s: million nonces per second, all threads together. cyc/n: core\n"
        "cycles per nonce with one thread, at the clock a dependent chain of scalar additions\n"
        "ran at in this run: %.2f GHz.\n",
        hz / 1e9);
    // Where the miner's choice stands among the forms measured here.
    const Row* best = nullptr;
    const Row* pick = nullptr;
    for (const Row& r : rows) {
        if (!best || r.one > best->one) best = &r;
        if (r.name == chosen) pick = &r;
    }
    if (pick && best && rows.size() > 1)
        std::printf(
            "\nstart-up trial's choice: %s, %.2f M/s, %.1f%% of the fastest form measured here "
            "(%s, %.2f M/s)\n",
            pick->name.c_str(), pick->one / 1e6, 100 * pick->one / best->one, best->name.c_str(),
            best->one / 1e6);
    if (o.repeat > 1) {
        velkbench::printRunsHeader(o.repeat);
        for (const Row* r : {&ref, &loop}) printRunsLine(r->name.c_str(), r->oneRuns, r->allRuns);
        for (const Row& r : rows) printRunsLine(r.name.c_str(), r.oneRuns, r.allRuns);
    }
    if (o.ceiling) {
        std::vector<std::string> names;
        std::vector<double> rates;
        for (const Row& r : rows) names.push_back(r.name), rates.push_back(r.one);
        velkbench::printCeilings(names, rates, codes, o.cpuTime, hz);
    }
    return 0;
}
