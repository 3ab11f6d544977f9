// The nonce-scan kernels' public interface: what a kernel does (its input
// is prepared by scan.cpp) and the registry that lists them all and
// chooses one (registry.cpp). A kernel hashes a run of nonces of one
// 80-byte header with SHA-256d and reports the candidates: the nonces whose
// hash, read as a little-endian 256-bit number, has its most significant
// 32 bits (the byte-swapped last state word of the second SHA-256) at or
// below a limit. The caller then makes the exact 256-bit comparison for
// those few. Every kernel must give exactly the candidates of `generic`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace chain::sha256 {

// Nonces are scanned in aligned batches of this many: the miner's workers
// test their stop signal between batches, velk-bench times whole batches and
// the self-test covers a batch edge.
inline constexpr uint32_t kScanBatch = 8192;

// Nonce-independent state of one header.
struct ScanWork {
    std::array<uint32_t, 8> midstate{};  // state after header bytes 0..63
    std::array<uint32_t, 3> tail{};      // header bytes 64..75 as big-endian words
};

ScanWork prepareScan(const std::array<uint8_t, 80>& header);

// Hashes nonces first, first+1, ..., first+count-1 (no wrap past 0xFFFFFFFF:
// first + count <= 2^32; a nonce is the header's Nonce field, serialised
// little-endian in bytes 76..79) and writes each candidate nonce, in increasing
// order, into found, which must have room for count entries. Returns the
// number of candidates.
using ScanFn = size_t (*)(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                          uint32_t* found);

// One entry of the kernel registry (registry.cpp): a kernel the miner can
// choose, or a tuning variant of one, a form with another stream or lane
// group count that only velk-bench and the tests run.
enum class KernelKind { ranked, variant };

struct Kernel {
    std::string_view name;         // as VELK_KERNEL and velk-bench --kernel take it
    std::string_view description;  // one line, for people
    ScanFn scan;
    bool (*supported)();  // the CPU and the OS can run its instructions
    KernelKind kind = KernelKind::ranked;
    // Nonces per step of its loop (lanes and streams together), for
    // velk-bench's reading of the code it runs; 0 where nobody said.
    uint32_t step = 0;
};

// Every kernel form built for this processor, whether this CPU can run it
// or not: the ranked kernels, fastest first and generic last of them, then
// the tuning variants. On x86-64 the ranked kernels are avx512sha, avx512,
// shani, avx2 and generic; on AArch64, armsha, neon and generic.
std::span<const Kernel> allKernels();

// The ranked kernels alone, the list the miner chooses from.
std::span<const Kernel> rankedKernels();

// The kernel the miner uses: VELK_KERNEL's choice by chooseKernel over the
// ranked kernels when it is set, else fastestUsable's. The first call
// detects the CPU's instruction sets, self-tests the candidates and, unless
// one is forced, times them; the program makes it at start-up, before any
// worker runs. Later calls return the same entry (thread-safe).
const Kernel& activeKernel();

// The choice rule, from a list ranked fastest first: the kernel named
// forced if it is supported and passes the self-test, else the next one in
// the list after it that does; with no such name (or an empty one), the
// first usable kernel of the list. The last entry is the last resort.
const Kernel& chooseKernel(std::span<const Kernel> ranked, std::string_view forced);

// Checks a kernel against the portable SHA-256 on a fixed set of headers,
// nonce ranges (a batch edge included) and limits.
bool selfTest(const Kernel& k);

}  // namespace chain::sha256
