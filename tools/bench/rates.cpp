// velk-bench's rate table: the steady hash rate of each nonce-scan kernel
// this CPU supports, with one thread and with all threads, as a ratio to a
// baseline measured in the same run: single-stream SHA-256 on OpenSSL at
// two compressions per nonce (what a plain miner hashing from a midstate
// does at best). With --ceiling, each kernel's port bound beside it.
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
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/dispatch/registry.h"
#include "chain/sha256/dispatch/self_test.h"
#include "chain/sha256/reference.h"
#include "chain/sha256/scan.h"
#include "tools/bench/ceiling.h"
#include "tools/bench/clock.h"
#include "tools/bench/modes.h"
#include "tools/bench/spread.h"

namespace velkbench {
namespace {

using chain::sha256::Kernel;
using chain::sha256::kScanBatch;
using chain::sha256::ScanWork;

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
    const double start = figureSeconds();
    while (!stop.load(std::memory_order_relaxed)) {
        sink += k.scan(work, nonce, kScanBatch, 0, found.data());
        nonce += kScanBatch;  // wraps with the batch edge exactly at 2^32
        t.hashes += kScanBatch;
    }
    t.seconds = figureSeconds() - start;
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
    const double start = figureSeconds();
    while (!stop.load(std::memory_order_relaxed)) {
        SHA256_Update(&ctx, message.data(), message.size());
        t.hashes += message.size() / 128;
    }
    t.seconds = figureSeconds() - start;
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
    const double start = figureSeconds();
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
    t.seconds = figureSeconds() - start;
    if (sink == 0xFFFFFFFFu) std::puts("");
    return t;
}
#pragma GCC diagnostic pop

// Each port bound is the best of kBoundRounds x kBoundSamples samples of
// kBoundSample seconds, the rounds going round-robin over the kernels:
// with a few samples taken back to back, two measurements of one mix could
// differ by more than the forms being compared, on a shared machine.
constexpr int kBoundRounds = 10;
constexpr int kBoundSamples = 4;
constexpr double kBoundSample = 0.025;

struct Row {
    std::string name;
    double one = 0, all = 0;  // the best runs
    Runs oneRuns, allRuns;
    Row(std::string n) : name(std::move(n)) {}
};

// What one run of the table measured: the two baselines, a row per kernel
// (in the order of the kernels measured), their bounds with --ceiling, and
// the core's clock.
struct Figures {
    Row ref{"ref"};
    Row loop{"openssl"};
    std::vector<Row> rows;
    std::vector<KernelCode> codes;
    double hz = 0;
};

// The forms the table measures, in rank order. Without --variants: the
// form each family is known for and the trial's choice.
std::vector<Kernel> formsToMeasure(const Options& o, std::string_view chosen) {
    const std::string_view wanted = chain::sha256::formName(o.kernel);
    std::vector<Kernel> kernels;
    for (const Kernel& k : chain::sha256::allKernels()) {
        if (o.kernel.empty() ? !(o.variants || k.name == chosen || !knownAs(k).empty())
                             : k.name != wanted)
            continue;
        if (k.supported() && chain::sha256::selfTest(k)) kernels.push_back(k);
    }
    return kernels;
}

// Every figure is measured once per round, round after round, keeping
// each figure's best: a burst of other load then spoils one sample of
// several figures rather than every sample of one. The clock is sampled in
// every round beside the figures: the best sample (a busy machine only
// ever makes the chain look slower).
void measureRates(const Options& o, const std::vector<Kernel>& kernels, Figures& f) {
    using Body = std::function<Tally(int, const std::atomic<bool>&)>;
    std::vector<Row*> rows{&f.ref, &f.loop};
    std::vector<Body> bodies{runReference, runReferenceLoop};
    f.rows.reserve(kernels.size());
    for (const Kernel& k : kernels) {
        f.rows.push_back({std::string(k.name)});
        bodies.push_back(
            [k](int t, const std::atomic<bool>& stop) { return runKernel(k, t, stop); });
    }
    for (Row& r : f.rows) rows.push_back(&r);
    for (int round = 0; round < o.repeat; ++round) {
        for (int i = 0; i < kClockSamples; ++i) f.hz = std::max(f.hz, chainHz(kClockSample));
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i]->oneRuns.add(measure(1, o.seconds, bodies[i]));
            rows[i]->allRuns.add(measure(o.threads, o.seconds, bodies[i]));
            rows[i]->one = rows[i]->oneRuns.best;
            rows[i]->all = rows[i]->allRuns.best;
        }
    }
}

// --ceiling: each kernel's mix, then its port bounds sampled round-robin,
// and the clock as often, so that both are the best of as many chances to
// run undisturbed.
void measureCeilings(const std::vector<Kernel>& kernels, Figures& f) {
    for (const Kernel& k : kernels)
        f.codes.push_back(analyseKernel(k.loop ? k.loop : k.scan, k.step));
    for (int round = 0; round < kBoundRounds; ++round) {
        for (KernelCode& c : f.codes) sampleBounds(c, figureSeconds, kBoundSample, kBoundSamples);
        for (int i = 0; i < kClockSamples; ++i) f.hz = std::max(f.hz, chainHz(kClockSample));
    }
}

void printJson(const Options& o, std::string_view chosen, const std::string& hidden,
               const Figures& f) {
    const Row& ref = f.ref;
    const Row& loop = f.loop;
    std::printf(
        "{\"threads\":%d,\"seconds\":%.3f,\"repeat\":%d,\"default\":\"%.*s\",\"hidden\":\"%s\","
        "\"clock_hz\":%.0f,",
        o.threads, o.seconds, o.repeat, static_cast<int>(chosen.size()), chosen.data(),
        hidden.c_str(), f.hz);
    std::printf("\"ref\":{\"one\":%.0f,\"all\":%.0f%s},", ref.one, ref.all,
                runsJson(ref.oneRuns, ref.allRuns).c_str());
    std::printf("\"openssl_loop\":{\"one\":%.0f,\"all\":%.0f%s},\"kernels\":[", loop.one, loop.all,
                runsJson(loop.oneRuns, loop.allRuns).c_str());
    for (size_t i = 0; i < f.rows.size(); ++i) {
        const Row& r = f.rows[i];
        std::printf(
            "%s{\"name\":\"%s\",\"one\":%.0f,\"all\":%.0f,\"ratio_one\":%.3f,"
            "\"ratio_all\":%.3f,\"scaling\":%.3f,\"cycles_per_nonce\":%.1f%s%s}",
            i ? "," : "", r.name.c_str(), r.one, r.all, r.one / ref.one, r.all / ref.all,
            r.all / r.one, f.hz / r.one, runsJson(r.oneRuns, r.allRuns).c_str(),
            o.ceiling ? ceilingJson(f.codes[i], r.one).c_str() : "");
    }
    std::printf("]}\n");
}

void printTable(const Options& o, std::string_view chosen, const Figures& f) {
    const Row& ref = f.ref;
    std::printf("\n%-*s %14s %8s %8s %14s %8s %8s\n", kNameWidth, "kernel", "1 thread", "x ref",
                "cyc/n", "all threads", "x ref", "scaling");
    const auto line = [&](const Row& r) {
        std::printf("%-*s %10.2f M/s %7.2fx %8.1f %10.2f M/s %7.2fx %7.2fx\n", kNameWidth,
                    r.name.c_str(), r.one / 1e6, r.one / ref.one, f.hz / r.one, r.all / 1e6,
                    r.all / ref.all, r.all / r.one);
    };
    line(ref);
    line(f.loop);
    for (const Row& r : f.rows) line(r);
    std::printf(
        "\nref: OpenSSL's SHA-256 on one stream (a long message), at two compressions per nonce.\n"
        "openssl: a plain sha256d loop on OpenSSL's block function, two compressions per nonce\n"
        "from a midstate. M/s: million nonces per second, all threads together. cyc/n: core\n"
        "cycles per nonce with one thread, at the clock a dependent chain of scalar additions\n"
        "ran at in this run: %.2f GHz.\n",
        f.hz / 1e9);
    // Where the miner's choice stands among the forms measured here.
    const Row* best = nullptr;
    const Row* pick = nullptr;
    for (const Row& r : f.rows) {
        if (!best || r.one > best->one) best = &r;
        if (r.name == chosen) pick = &r;
    }
    if (pick && best && f.rows.size() > 1)
        std::printf(
            "\nstart-up trial's choice: %s, %.2f M/s, %.1f%% of the fastest form measured here "
            "(%s, %.2f M/s)\n",
            pick->name.c_str(), pick->one / 1e6, 100 * pick->one / best->one, best->name.c_str(),
            best->one / 1e6);
    if (o.repeat > 1) {
        printRunsHeader(o.repeat);
        for (const Row* r : {&ref, &f.loop}) printRunsLine(r->name.c_str(), r->oneRuns, r->allRuns);
        for (const Row& r : f.rows) printRunsLine(r.name.c_str(), r.oneRuns, r.allRuns);
    }
    if (o.ceiling) {
        std::vector<std::string> names;
        std::vector<double> rates;
        for (const Row& r : f.rows) names.push_back(r.name), rates.push_back(r.one);
        printCeilings(names, rates, f.codes, o.cpuTime, f.hz);
    }
}

}  // namespace

int rateTable(const Options& o, const std::string& hidden) {
    // The trial's choice first: it is what the miner runs, and the table
    // says where it stands.
    const std::string_view chosen = chain::sha256::activeKernel().name;
    const std::vector<Kernel> kernels = formsToMeasure(o, chosen);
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

    Figures f;
    measureRates(o, kernels, f);
    if (o.ceiling) measureCeilings(kernels, f);
    if (o.json)
        printJson(o, chosen, hidden, f);
    else
        printTable(o, chosen, f);
    return 0;
}

}  // namespace velkbench
