// The kernels that hash a few nonces side by side, each in its own
// "stream" of SHA instructions (x86 SHA extensions, the ARM SHA-2
// instructions): their scan loop and the step sequencing they share.
//
// Each kernel translation unit is compiled with its own instruction-set
// flags, so everything defined here has internal linkage: an inline function
// shared across those units could be merged by the linker into a copy built
// for an instruction set the CPU lacks.
#pragma once

#include <cstdint>
#include <utility>

#include "chain/sha256/engine/scan_loop.h"

namespace chain::sha256::detail {
namespace {

// A hash in a stream runs as 31 steps: start(w3), step<0> .. step<30>,
// after which word7 holds word 7 of its final state, before the byte swap.
// Steps 0..14 are rounds 4..63 of the header's block, four at a time, step
// 15 turns the first digest into the second hash's message, steps 16..30
// are that hash's rounds 1..60.
inline constexpr int kStreamSteps = 31;

// The sequencing every streams type shares. Derived has K streams
// (kNonces), start(w3), step<S>() and pin(), which ties the streams'
// state together so that the compiler keeps their steps interleaved: left
// alone, GCC emits each stream's rounds as one run (they compete for the
// one register the round instruction reads its message from), which puts
// the streams too far apart for the out-of-order core to overlap them.
template <class Derived>
struct InterleavedSteps {
    template <int... S>
    VELK_SCAN_INLINE void steps(std::integer_sequence<int, S...>) {
        Derived& d = static_cast<Derived&>(*this);
        ((d.template step<S>(), d.pin()), ...);
    }

    // All steps of the K nonces whose words (in the big-endian order
    // SHA-256 reads them) are w3[0..K-1].
    VELK_SCAN_INLINE void run(const uint32_t* w3) {
        static_cast<Derived&>(*this).start(w3);
        steps(std::make_integer_sequence<int, kStreamSteps>{});
    }
};

// The body of a pin(): an empty assembly statement that reads and writes
// the state a[0..K-1] and b[0..K-1] of every stream, under constraint C
// ("+x" for x86 vector registers, "+w" for ARM ones).
#define VELK_PIN_STREAMS(C, a, b, K)                                                              \
    do {                                                                                          \
        if constexpr ((K) == 1) {                                                                 \
            __asm__("" : C(a[0]), C(b[0]));                                                       \
        } else if constexpr ((K) == 2) {                                                          \
            __asm__("" : C(a[0]), C(b[0]), C(a[1]), C(b[1]));                                     \
        } else if constexpr ((K) == 3) {                                                          \
            __asm__("" : C(a[0]), C(b[0]), C(a[1]), C(b[1]), C(a[2]), C(b[2]));                   \
        } else if constexpr ((K) == 4) {                                                          \
            __asm__("" : C(a[0]), C(b[0]), C(a[1]), C(b[1]), C(a[2]), C(b[2]), C(a[3]), C(b[3])); \
        } else if constexpr ((K) == 5) {                                                          \
            __asm__(""                                                                            \
                    : C(a[0]), C(b[0]), C(a[1]), C(b[1]), C(a[2]), C(b[2]), C(a[3]), C(b[3]),     \
                      C(a[4]), C(b[4]));                                                          \
        } else {                                                                                  \
            static_assert((K) == 6, "up to six streams");                                         \
            __asm__(""                                                                            \
                    : C(a[0]), C(b[0]), C(a[1]), C(b[1]), C(a[2]), C(b[2]), C(a[3]), C(b[3]),     \
                      C(a[4]), C(b[4]), C(a[5]), C(b[5]));                                        \
        }                                                                                         \
    } while (0)

// The scan loop of a kernel that hashes Streams::kNonces nonces side by
// side: Streams, made from the kernel's prepared constants, takes the
// nonce words (byte-swapped) in run(w3) and leaves each top state word in
// word7. Streams past the end of the run hash nonces that may have wrapped
// past 0xFFFFFFFF; their results are dropped.
template <class Streams, class Prep>
VELK_SCAN_INLINE size_t scanStreams(const Prep& prep, uint32_t first, uint32_t count,
                                    uint32_t hiLimit, uint32_t* found) {
    constexpr uint32_t N = Streams::kNonces;
    Streams st(prep);
    return scanSteps<N>(first, count, found, [&](uint32_t b) VELK_SCAN_INLINE_LAMBDA {
        uint32_t w3[N];
        for (uint32_t s = 0; s < N; ++s) w3[s] = __builtin_bswap32(b + s);
        st.run(w3);
        Candidates<N> c;
        c.template addWords<N>(0, st.word7, hiLimit);
        return c;
    });
}

}  // namespace
}  // namespace chain::sha256::detail
