// velk-scan FORM NONCES: hashes that many nonces of one header with one
// kernel form, once, untimed, and prints how many met a fixed limit. For
// counting the instructions a form runs per nonce under an emulator
// (emulated_count.py), where velk-bench's timed figures would only time
// the emulator.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "chain/sha256/dispatch/registry.h"
#include "chain/sha256/reference.h"
#include "chain/sha256/scan.h"

int main(int argc, char** argv) {
    using namespace chain::sha256;
    char* end = nullptr;
    const unsigned long nonces = argc == 3 ? std::strtoul(argv[2], &end, 10) : 0;
    if (argc != 3 || *end || nonces < 1 || nonces > kScanBatch * 64ul) {
        std::fprintf(stderr, "usage: velk-scan FORM NONCES (1 to %u)\n", kScanBatch * 64);
        return 2;
    }
    const std::string_view name = formName(argv[1]);
    for (const Kernel& k : allKernels()) {
        if (k.name != name) continue;
        if (!k.supported()) {
            std::fprintf(stderr, "velk-scan: this CPU cannot run %s\n", argv[1]);
            return 1;
        }
        const ScanWork work = prepareScan(sampleHeader(11));
        const uint32_t count = static_cast<uint32_t>(nonces);
        std::vector<uint32_t> found(count);
        // About one nonce in 256 passes: the hand-over of candidates is
        // counted in the proportion mining has at a low share difficulty.
        const size_t n = k.scan(work, 0, count, 0x00FFFFFF, found.data());
        std::printf("%zu\n", n);
        return 0;
    }
    std::fprintf(stderr, "velk-scan: no form %s (velk-bench --list)\n", argv[1]);
    return 1;
}
