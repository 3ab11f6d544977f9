// AVX-512 lanes and SHA-extension streams in one loop. The vector rounds
// keep the integer vector units busy while the SHA unit, which the
// vector code never uses, sits idle; here each step of the lanes carries
// a few more nonces hashed by sha256rnds2, their four-round steps spread
// evenly between the vector rounds so both kinds run at once.
//
// The SHA instructions exist only in the legacy SSE encoding, and on some
// cores (an Intel Xeon under a hypervisor, measured) every switch between
// legacy SSE code and VEX or EVEX code stalls the core while the upper
// halves of zmm0..15 hold data, and the interleaved loop switches at every
// step: it then ran far below either of its parts alone (the figures are
// in docs/performance.md). Built with GCC, this file therefore keeps
// xmm0..15 away from the compiler (-ffixed-xmm0..15, see kernels.cmake, which
// defines VELK_LOW_XMM_RESERVED): the vector lanes live in zmm16..31, whose
// contents never count as dirty upper state, and the SHA streams are written
// in legacy-encoded inline assembly on fixed registers in xmm0..15, where
// they stay from one step to the next.
#include "chain/sha256/engine/lanes.h"
#include "chain/sha256/engine/streams.h"
#include "chain/sha256/kernels/forms.h"
#include "chain/sha256/kernels/x86/avx512_ops.h"
#if !defined(VELK_LOW_XMM_RESERVED)
#include "chain/sha256/engine/sha_streams.h"
#endif

namespace chain::sha256::detail {
namespace {

// Nonces per step of the scan loop: 16 lanes and the K nonces after them.
template <int K>
constexpr uint32_t kHybridStep = Avx512Ops::kLanes + K;

#if defined(VELK_LOW_XMM_RESERVED)

struct alignas(16) Quad {
    uint32_t w[4];  // lane 0 first
};

constexpr Quad quadAt(const uint32_t* k, uint32_t add0, uint32_t add3) {
    return Quad{{k[0] + add0, k[1], k[2], k[3] + add3}};
}

// K[i..i+3] and K[i+1..i+4] for each i that is a multiple of 4, K past 63
// read as zero.
struct alignas(16) KQuads {
    Quad aligned[16], shifted[16];
};
constexpr KQuads makeKQuads() {
    KQuads q{};
    for (int i = 0; i < 64; ++i) {
        q.aligned[i / 4].w[i % 4] = kK[i];
        q.shifted[i / 4].w[i % 4] = i + 1 < 64 ? kK[i + 1] : 0;
    }
    return q;
}
constexpr KQuads kQ = makeKQuads();

// Rounds 4..15 of the header's second block take padding words only.
constexpr Quad kPadKW[3] = {quadAt(kK + 4, 0x80000000u, 0), quadAt(kK + 8, 0, 0),
                            quadAt(kK + 12, 0, 640)};
constexpr Quad kWord80 = {{0x80000000u, 0, 0, 0}};
constexpr Quad kLen640 = {{0, 0, 0, 640}};
constexpr Quad kLen256 = {{0, 0, 0, 256}};
// The second hash after its round 0, W0 left out of a and e (ABEF, CDGH).
constexpr Quad kStartAbef = {{kInitialState[4], kE1, kInitialState[0], kA1}};
constexpr Quad kStartCdgh = {
    {kInitialState[6], kInitialState[5], kInitialState[2], kInitialState[1]}};

// The batch's constants in the extensions' register layout (ABEF: A in
// lane 3, F in lane 0; CDGH likewise).
struct AsmShaPrep {
    Quad abef4, cdgh4;  // state after round 3, W3 left out of a and e
    Quad mid0, mid1;    // the midstate as ABEF and CDGH
    Quad w0;            // W0..W2, lane 3 for the nonce word
};

AsmShaPrep asmShaPrep(const ScanPrep& p) {
    return {{{p.s4[5], p.s4[4], p.s4[1], p.s4[0]}},
            {{p.s4[7], p.s4[6], p.s4[3], p.s4[2]}},
            {{p.mid[5], p.mid[4], p.mid[1], p.mid[0]}},
            {{p.mid[7], p.mid[6], p.mid[3], p.mid[2]}},
            {{p.tail[0], p.tail[1], p.tail[2], 0}}};
}

// The assembly below names its registers and declares none of them as
// outputs or clobbers: the streams' state must survive from one statement
// to the next in registers the compiler knows nothing about. That is
// correct only because this file is built with xmm0..15 reserved
// (-ffixed-xmm0..15 in kernels.cmake, which defines VELK_LOW_XMM_RESERVED
// with them): the compiler then never allocates those registers, and its
// own vector code lives in zmm16..31. Built without the reservation, these
// macros would silently corrupt the compiler's values and the streams'
// state; that build takes the intrinsic form after the #else instead.
// Calls out of this code would break it as well (the calling convention
// lets a callee use xmm0..15), so nothing between the first and the last
// statement of a hash may call a function.
//
// Stream 0 lives in xmm1..6 (ABEF, CDGH, message vectors M0..M3), stream 1
// in xmm7..12; xmm13 and xmm14 are scratch, xmm0 is the K + W operand of
// sha256rnds2. The message vectors rotate by name: a schedule step writes
// the new vector over the oldest, so after r steps the oldest, M0, is
// register r % 4 of the four.
#define VELK_S0A "%%xmm1"
#define VELK_S0C "%%xmm2"
#define VELK_S0M0 "%%xmm3"
#define VELK_S0M1 "%%xmm4"
#define VELK_S0M2 "%%xmm5"
#define VELK_S0M3 "%%xmm6"
#define VELK_S1A "%%xmm7"
#define VELK_S1C "%%xmm8"
#define VELK_S1M0 "%%xmm9"
#define VELK_S1M1 "%%xmm10"
#define VELK_S1M2 "%%xmm11"
#define VELK_S1M3 "%%xmm12"

#define VELK_ROT0(F, s) F(s##A, s##C, s##M0, s##M1, s##M2, s##M3)
#define VELK_ROT1(F, s) F(s##A, s##C, s##M1, s##M2, s##M3, s##M0)
#define VELK_ROT2(F, s) F(s##A, s##C, s##M2, s##M3, s##M0, s##M1)
#define VELK_ROT3(F, s) F(s##A, s##C, s##M3, s##M0, s##M1, s##M2)

// Four rounds with K + W in xmm0.
#define VELK_ROUNDS4(A, C)             \
    "sha256rnds2 %%xmm0, " A ", " C    \
    "\n\t"                             \
    "pshufd $0x0e, %%xmm0, %%xmm0\n\t" \
    "sha256rnds2 %%xmm0, " C ", " A "\n\t"

// The next message vector, msg2(msg1(M0, M1) + alignr(M3, M2, 4), M3),
// written over M0.
#define VELK_SCHEDULE(M0, M1, M2, M3) \
    "sha256msg1 " M1 ", " M0          \
    "\n\t"                            \
    "movdqa " M3                      \
    ", %%xmm13\n\t"                   \
    "palignr $4, " M2                 \
    ", %%xmm13\n\t"                   \
    "paddd %%xmm13, " M0              \
    "\n\t"                            \
    "sha256msg2 " M3 ", " M0 "\n\t"

#define VELK_CONSTANT(A, C, M0, M1, M2, M3) "movdqa %[k], %%xmm0\n\t" VELK_ROUNDS4(A, C)

#define VELK_ALIGNED(A, C, M0, M1, M2, M3) \
    VELK_SCHEDULE(M0, M1, M2, M3)          \
    "movdqa %[k], %%xmm0\n\t"              \
    "paddd " M0 ", %%xmm0\n\t" VELK_ROUNDS4(A, C)

// Rounds 4t+1 .. 4t+4 of the second hash: words W[4t+1..4t+4], the top
// three of the newest vector before the step and the bottom one of the
// new one (here in M0, the previous one in M3).
#define VELK_SHIFTED(A, C, M0, M1, M2, M3) \
    VELK_SCHEDULE(M0, M1, M2, M3)          \
    "movdqa " M0                           \
    ", %%xmm0\n\t"                         \
    "palignr $4, " M3                      \
    ", %%xmm0\n\t"                         \
    "paddd %[k], %%xmm0\n\t" VELK_ROUNDS4(A, C)

// Rounds 1..4 and 5..8 of the second hash: W[1..4] from M0 and M1, W[5..8]
// from M1 and M2.
#define VELK_PAIR01(A, C, M0, M1, M2, M3) \
    "movdqa " M1                          \
    ", %%xmm0\n\t"                        \
    "palignr $4, " M0                     \
    ", %%xmm0\n\t"                        \
    "paddd %[k], %%xmm0\n\t" VELK_ROUNDS4(A, C)
#define VELK_PAIR12(A, C, M0, M1, M2, M3) \
    "movdqa " M2                          \
    ", %%xmm0\n\t"                        \
    "palignr $4, " M1                     \
    ", %%xmm0\n\t"                        \
    "paddd %[k], %%xmm0\n\t" VELK_ROUNDS4(A, C)

// The first digest (state plus midstate) becomes message words 0..7 of
// the second hash, whose round 0 starts from the fixed initial state and
// so is two additions: a = W0 + kA1, e = W0 + kE1.
#define VELK_DIGEST(A, C, M0, M1, M2, M3)                 \
    "paddd %[mid0], " A                                   \
    "\n\t"                                                \
    "pshufd $0x1b, " A                                    \
    ", %%xmm13\n\t" /* ABEF -> words A B E F, lane 0 A */ \
    "paddd %[mid1], " C                                   \
    "\n\t"                                                \
    "pshufd $0xb1, " C                                    \
    ", %%xmm14\n\t" /* GHCD */                            \
    "movdqa %%xmm13, " M0                                 \
    "\n\t"                                                \
    "pblendw $0xf0, %%xmm14, " M0                         \
    "\n\t" /* ABCD */                                     \
    "movdqa %%xmm14, " M1                                 \
    "\n\t"                                                \
    "palignr $8, %%xmm13, " M1                            \
    "\n\t" /* EFGH */                                     \
    "movdqa %[w80], " M2                                  \
    "\n\t"                                                \
    "movdqa %[len256], " M3                               \
    "\n\t"                                                \
    "pshufd $0, " M0                                      \
    ", %%xmm13\n\t"                                       \
    "pxor %%xmm14, %%xmm14\n\t"                           \
    "pblendw $0xcc, %%xmm13, %%xmm14\n\t"                 \
    "movdqa %[sa], " A                                    \
    "\n\t"                                                \
    "paddd %%xmm14, " A                                   \
    "\n\t"                                                \
    "movdqa %[sc], " C "\n\t"

// A new nonce word n (in a general register) for the header's second
// block: the prepared state with n added to a and e, W0..W2 and n, then
// padding.
#define VELK_START(A, C, M0, M1, M2, M3, n) \
    "movd " n                               \
    ", %%xmm13\n\t"                         \
    "pshufd $0, %%xmm13, %%xmm13\n\t"       \
    "pxor %%xmm14, %%xmm14\n\t"             \
    "pblendw $0xcc, %%xmm13, %%xmm14\n\t"   \
    "movdqa %[abef4], " A                   \
    "\n\t"                                  \
    "paddd %%xmm14, " A                     \
    "\n\t"                                  \
    "movdqa %[cdgh4], " C                   \
    "\n\t"                                  \
    "movdqa %[w0], " M0                     \
    "\n\t"                                  \
    "pblendw $0xc0, %%xmm13, " M0           \
    "\n\t"                                  \
    "movdqa %[w80], " M1                    \
    "\n\t"                                  \
    "pxor " M2 ", " M2                      \
    "\n\t"                                  \
    "movdqa %[len640], " M3 "\n\t"

// Rounds 57..60, leaving e after round 60 in lane 1 of ABEF: word 7 of
// the final state is IV[7] plus that e.
#define VELK_FINAL(A, C, M0, M1, M2, M3, out) \
    VELK_SHIFTED(A, C, M0, M1, M2, M3) "pextrd $1, " A ", " out "\n\t"

#define VELK_FINAL_S(A, C, M0, M1, M2, M3) VELK_FINAL(A, C, M0, M1, M2, M3, "%[o0]")
#define VELK_FINAL_T(A, C, M0, M1, M2, M3) VELK_FINAL(A, C, M0, M1, M2, M3, "%[o1]")

// One step's assembly for the K streams, the message vectors rotated by
// Rot.
#define VELK_STREAMS(ROT, F, ...)                                          \
    do {                                                                   \
        if constexpr (K == 1)                                              \
            __asm__ volatile(ROT(F, VELK_S0) __VA_ARGS__);                 \
        else                                                               \
            __asm__ volatile(ROT(F, VELK_S0) ROT(F, VELK_S1) __VA_ARGS__); \
    } while (0)
#define VELK_BY_ROT(Rot, F, ...)                     \
    do {                                             \
        if constexpr ((Rot) % 4 == 0)                \
            VELK_STREAMS(VELK_ROT0, F, __VA_ARGS__); \
        else if constexpr ((Rot) % 4 == 1)           \
            VELK_STREAMS(VELK_ROT1, F, __VA_ARGS__); \
        else if constexpr ((Rot) % 4 == 2)           \
            VELK_STREAMS(VELK_ROT2, F, __VA_ARGS__); \
        else                                         \
            VELK_STREAMS(VELK_ROT3, F, __VA_ARGS__); \
    } while (0)

// K (1 or 2) nonces hashed by the SHA unit, in the steps of ShaStreams
// (engine/sha_streams.h): start, step<0> .. step<30>, then word7.
template <int K>
struct AsmShaStreams : InterleavedSteps<AsmShaStreams<K>> {
    static_assert(K == 1 || K == 2);
    static constexpr uint32_t kNonces = K;
    const AsmShaPrep& p;
    uint32_t word7[K];

    explicit AsmShaStreams(const AsmShaPrep& prep) : p(prep) {}

    VELK_SCAN_INLINE void start(const uint32_t* w3) {
        if constexpr (K == 1)
            __asm__ volatile(
                VELK_START(VELK_S0A, VELK_S0C, VELK_S0M0, VELK_S0M1, VELK_S0M2, VELK_S0M3, "%[n0]")
                :
                : [n0] "r"(w3[0]), [abef4] "m"(p.abef4), [cdgh4] "m"(p.cdgh4), [w0] "m"(p.w0),
                  [w80] "m"(kWord80), [len640] "m"(kLen640));
        else
            __asm__ volatile(
                VELK_START(VELK_S0A, VELK_S0C, VELK_S0M0, VELK_S0M1, VELK_S0M2, VELK_S0M3, "%[n0]")
                    VELK_START(VELK_S1A, VELK_S1C, VELK_S1M0, VELK_S1M1, VELK_S1M2, VELK_S1M3,
                               "%[n1]")
                :
                : [n0] "r"(w3[0]), [n1] "r"(w3[K - 1]), [abef4] "m"(p.abef4), [cdgh4] "m"(p.cdgh4),
                  [w0] "m"(p.w0), [w80] "m"(kWord80), [len640] "m"(kLen640));
    }

    template <int S>
    VELK_SCAN_INLINE void step() {
        if constexpr (S <= 2) {
            VELK_BY_ROT(0, VELK_CONSTANT, : : [k] "m"(kPadKW[S]));
        } else if constexpr (S < 15) {
            // Rounds 4S+4 .. 4S+7 of the first hash, after S - 3 schedule steps.
            VELK_BY_ROT(S - 3, VELK_ALIGNED, : : [k] "m"(kQ.aligned[S + 1]));
        } else if constexpr (S == 15) {
            // Twelve schedule steps brought the names back in place.
            VELK_BY_ROT(0, VELK_DIGEST,
                        :
                        : [mid0] "m"(p.mid0), [mid1] "m"(p.mid1), [w80] "m"(kWord80),
                          [len256] "m"(kLen256), [sa] "m"(kStartAbef), [sc] "m"(kStartCdgh));
        } else if constexpr (S == 16) {
            VELK_BY_ROT(0, VELK_PAIR01, : : [k] "m"(kQ.shifted[0]));
        } else if constexpr (S == 17) {
            VELK_BY_ROT(0, VELK_PAIR12, : : [k] "m"(kQ.shifted[1]));
        } else if constexpr (S == 18) {
            VELK_BY_ROT(0, VELK_CONSTANT, : : [k] "m"(kQ.shifted[2]));
        } else if constexpr (S < 30) {
            VELK_BY_ROT(S - 19, VELK_SHIFTED, : : [k] "m"(kQ.shifted[S - 16]));
        } else {
            static_assert(S == 30 && (S - 19) % 4 == 3);
            uint32_t e0, e1 = 0;
            if constexpr (K == 1)
                __asm__ volatile(VELK_ROT3(VELK_FINAL_S, VELK_S0)
                                 : [o0] "=r"(e0)
                                 : [k] "m"(kQ.shifted[14]));
            else
                __asm__ volatile(VELK_ROT3(VELK_FINAL_S, VELK_S0) VELK_ROT3(VELK_FINAL_T, VELK_S1)
                                 : [o0] "=r"(e0), [o1] "=r"(e1)
                                 : [k] "m"(kQ.shifted[14]));
            word7[0] = e0 + kInitialState[7];
            if constexpr (K == 2) word7[1] = e1 + kInitialState[7];
        }
    }

    // Each step is one volatile assembly statement, which keeps the
    // streams interleaved with no pin.
    VELK_SCAN_INLINE void pin() {}

    // As a side stream of finalWord7: one step every four rounds.
    template <int T>
    VELK_SCAN_INLINE void tick() {
        this->template tickEvery<T, 0>();
    }
};

#if defined(_WIN32)
// The Windows x64 calling convention keeps xmm6..15 for the caller. GCC
// saves what it uses itself, but here it uses none of xmm0..15 and so saves
// nothing, while the SHA streams overwrite them all: the entry keeps the
// caller's low halves (all the convention keeps) and puts them back on the
// way out. VEX moves, so neither touches dirty upper state in legacy
// encoding.
struct CallerXmm {
    alignas(16) unsigned char regs[10][16];
    CallerXmm() {
        __asm__ volatile(
            "vmovdqa %%xmm6, 0(%0)\n\tvmovdqa %%xmm7, 16(%0)\n\t"
            "vmovdqa %%xmm8, 32(%0)\n\tvmovdqa %%xmm9, 48(%0)\n\t"
            "vmovdqa %%xmm10, 64(%0)\n\tvmovdqa %%xmm11, 80(%0)\n\t"
            "vmovdqa %%xmm12, 96(%0)\n\tvmovdqa %%xmm13, 112(%0)\n\t"
            "vmovdqa %%xmm14, 128(%0)\n\tvmovdqa %%xmm15, 144(%0)"
            :
            : "r"(regs)
            : "memory");
    }
    ~CallerXmm() {
        __asm__ volatile(
            "vmovdqa 0(%0), %%xmm6\n\tvmovdqa 16(%0), %%xmm7\n\t"
            "vmovdqa 32(%0), %%xmm8\n\tvmovdqa 48(%0), %%xmm9\n\t"
            "vmovdqa 64(%0), %%xmm10\n\tvmovdqa 80(%0), %%xmm11\n\t"
            "vmovdqa 96(%0), %%xmm12\n\tvmovdqa 112(%0), %%xmm13\n\t"
            "vmovdqa 128(%0), %%xmm14\n\tvmovdqa 144(%0), %%xmm15"
            :
            : "r"(regs)
            : "memory");
    }
    CallerXmm(const CallerXmm&) = delete;
    CallerXmm& operator=(const CallerXmm&) = delete;
};
#endif

template <int K>
VELK_SCAN_INLINE size_t scanHybrid(const ScanWork& work, uint32_t first, uint32_t count,
                                   uint32_t hiLimit, uint32_t* found) {
#if defined(_WIN32)
    const CallerXmm callerXmm;
#endif
    const ScanPrep p = makePrep(work);
    const AsmShaPrep sp = asmShaPrep(p);
    // Whatever ran before may have left the upper halves of zmm0..15 dirty;
    // nothing in this file touches them again.
    __asm__ volatile("vzeroupper");
    AsmShaStreams<K> streams(sp);
    return scanLanesWithStreams<Avx512Ops>(p, streams, first, count, hiLimit, found);
}

// A third stream no longer fits the sixteen registers the SHA instructions
// can use.
#else  // the compiler allocates the SHA streams' registers

template <int K>
VELK_SCAN_INLINE size_t scanHybrid(const ScanWork& work, uint32_t first, uint32_t count,
                                   uint32_t hiLimit, uint32_t* found) {
    const ScanPrep p = makePrep(work);
    const ShaPrep sp = shaPrep(work);
    ShaStreams<K> streams(sp);
    return scanLanesWithStreams<Avx512Ops>(p, streams, first, count, hiLimit, found);
}

#endif

}  // namespace

// One or two SHA streams beside the lanes, the forms both builds of this
// file can make.
template <int Streams>
size_t scanAvx512Sha(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                     uint32_t* found) {
    return scanHybrid<Streams>(work, first, count, hiLimit, found);
}

namespace {
constexpr Kernel kForms[] = {
    form("avx512sha2", "16 AVX-512 lanes with 2 SHA-extension streams beside them",
         scanAvx512Sha<2>, kCapAvx512 | kCapShaExt | kCapSse41, kHybridStep<2>),
    form("avx512sha1", "16 AVX-512 lanes with one SHA-extension stream beside them",
         scanAvx512Sha<1>, kCapAvx512 | kCapShaExt | kCapSse41, kHybridStep<1>),
};
}  // namespace

VELK_EXPORT_FAMILY("avx512sha", kForms);

}  // namespace chain::sha256::detail
