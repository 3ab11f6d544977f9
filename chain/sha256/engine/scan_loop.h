// The candidate loop every nonce-scan kernel shares: steps of N nonces
// over a run, the end of the run inside a step, and the candidates of a
// step as a bit set turned into nonces.
//
// Each kernel translation unit is compiled with its own instruction-set
// flags, so everything defined here has internal linkage: an inline function
// shared across those units could be merged by the linker into a copy built
// for an instruction set the CPU lacks.
#pragma once

#include <cstdint>

#include "chain/sha256/engine/scan_prep.h"
#include "chain/sha256/scan.h"

// Always inlined, like VELK_SCAN_INLINE: GCC leaves large lambdas out of
// line otherwise.
#define VELK_SCAN_INLINE_LAMBDA __attribute__((always_inline))

namespace chain::sha256 {

// A form's scan function and the function that runs its steps: where scan
// leaves the last nonces of a run to a form with a smaller step
// (inWholeSteps below), the one it runs the whole steps with.
struct FormScan {
    ScanFn scan;
    ScanFn loop;
};

namespace detail {
namespace {

// The candidates of one step of N nonces: bit i for the step's nonce i.
// A step may hold more than 64 nonces.
template <uint32_t N>
struct Candidates {
    static constexpr uint32_t kWords = (N + 63) / 64;
    uint64_t bits[kWords] = {};

    // ORs in the candidates of a run of at most 64 nonces (bit j for
    // nonce at + j).
    VELK_SCAN_INLINE void add(uint32_t at, uint64_t hits) {
        bits[at / 64] |= hits << (at % 64);
        if (at % 64 != 0 && at / 64 + 1 < kWords) bits[at / 64 + 1] |= hits >> (64 - at % 64);
    }
    // ORs in the candidates among Count final words of SHA streams (word
    // 7 of each nonce's final state, before the byte swap): word7[i] for
    // nonce at + i.
    template <uint32_t Count>
    VELK_SCAN_INLINE void addWords(uint32_t at, const uint32_t* word7, uint32_t hiLimit) {
        if constexpr (Count <= 64) {
            // One mask: written as one loop, which GCC compiles to the
            // tightest code (the general loop below, though the same for
            // these counts, changes the register allocation of every
            // kernel around it).
            uint64_t hits = 0;
            for (uint32_t i = 0; i < Count; ++i)
                if (__builtin_bswap32(word7[i]) <= hiLimit) [[unlikely]]
                    hits |= uint64_t{1} << i;
            add(at, hits);
        } else {
            for (uint32_t from = 0; from < Count; from += 64) {
                uint64_t hits = 0;
                for (uint32_t i = from; i < Count && i < from + 64; ++i)
                    if (__builtin_bswap32(word7[i]) <= hiLimit) [[unlikely]]
                        hits |= uint64_t{1} << (i - from);
                add(at + from, hits);
            }
        }
    }
    VELK_SCAN_INLINE bool any() const {
        uint64_t all = 0;
        for (uint32_t j = 0; j < kWords; ++j) all |= bits[j];
        return all != 0;
    }
};

// Hashes nonces first .. first + count - 1 in steps of N: step(b) hashes
// nonces b .. b + N - 1 and returns which are candidates. Nonces of the
// last step past the end of the run (they may wrap past 0xFFFFFFFF) are
// hashed and dropped.
template <uint32_t N, class Step>
VELK_SCAN_INLINE size_t scanSteps(uint32_t first, uint32_t count, uint32_t* found, Step&& step) {
    const uint64_t end = uint64_t{first} + count;
    size_t n = 0;
    for (uint64_t base = first; base < end; base += N) {
        const uint32_t b = static_cast<uint32_t>(base);
        const Candidates<N> c = step(b);
        if constexpr (Candidates<N>::kWords == 1) {
            // Steps of up to 64 nonces take the plain form: with the
            // general one below, the unrolled avx512x2 loop (the same
            // instructions, its stack laid out differently) ran a quarter
            // slower on a Zen 5.
            uint64_t mask = c.bits[0];
            if (mask == 0) [[likely]]
                continue;
            if (end - base < N) mask &= (uint64_t{1} << (end - base)) - 1;
            while (mask) {
                found[n++] = b + static_cast<uint32_t>(__builtin_ctzll(mask));
                mask &= mask - 1;
            }
        } else {
            if (!c.any()) [[likely]]
                continue;
            const uint64_t left = end - base;
            for (uint32_t j = 0; j < Candidates<N>::kWords && 64 * j < left; ++j) {
                uint64_t mask = c.bits[j];
                if (left - 64 * j < 64) mask &= (uint64_t{1} << (left - 64 * j)) - 1;
                while (mask) {
                    found[n++] = b + 64 * j + static_cast<uint32_t>(__builtin_ctzll(mask));
                    mask &= mask - 1;
                }
            }
        }
    }
    return n;
}

// A run in whole steps of Main, N nonces a step, and the nonces left by
// Rest, a form with a smaller step. Where N does not divide the batch,
// Main's last step of a batch would hash nonces past its end, which the
// next batch hashes again: for a step of 65 nonces 63 of every 8192, 0.8%
// of the work. Rest, with a step that divides the batch (or that leaves
// the rest to a form of its own), hashes each of them once.
template <uint32_t N, ScanFn Main, ScanFn Rest>
size_t scanWholeSteps(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                      uint32_t* found) {
    const uint32_t whole = count - count % N;
    size_t n = 0;
    if (whole != 0) n = Main(work, first, whole, hiLimit, found);
    if (whole != count) n += Rest(work, first + whole, count - whole, hiLimit, found + n);
    return n;
}

// Main itself where its step divides the batch, else Main in whole steps
// and the rest by Rest; Main runs the steps either way.
template <uint32_t N, ScanFn Main, ScanFn Rest>
constexpr FormScan inWholeSteps() {
    if constexpr (kScanBatch % N == 0)
        return {Main, Main};
    else
        return {scanWholeSteps<N, Main, Rest>, Main};
}

}  // namespace
}  // namespace detail
}  // namespace chain::sha256
