// What every nonce-scan kernel starts from (not part of the public
// interface): everything that does not depend on the nonce, worked out once
// per batch in `ScanPrep`, and the constants of the two blocks hashed per
// nonce.
//
// Each kernel translation unit is compiled with its own instruction-set
// flags, so everything defined here has internal linkage: an inline function
// shared across those units could be merged by the linker into a copy built
// for an instruction set the CPU lacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chain/sha256/constants.h"
#include "chain/sha256/scan.h"
#include "chain/sha256/sha256.h"

namespace chain::sha256::detail {

// The nonce-independent part of one header's search, as plain words.
struct ScanPrep {
    uint32_t mid[8];   // midstate: added to the first hash's final state
    uint32_t tail[3];  // W0..W2 of the header's second block
    // State of the second block after round 3 with the nonce word W3 left
    // out: W3 enters only registers a and e, each as a plain addition.
    uint32_t s4[8];
    uint32_t kw16, kw17;  // K + W for rounds 16 and 17
    uint32_t w16, w17;    // W16 and W17 (only the first three words feed them)
    uint32_t c18;         // W18 = c18 + sigma0(W3)
    uint32_t c19;         // W19 = c19 + W3
    uint32_t c31;         // W31 = sigma1(W29) + W24 + c31
    uint32_t c32;         // W32 = sigma1(W30) + W25 + c32
};

// Defined in scan.cpp, which is built without extra instruction-set flags.
ScanPrep makePrep(const ScanWork& work);

namespace {

// Padding of the two blocks hashed per nonce. The header's second block:
// W0..W2 from the header, W3 the nonce, then 0x80000000, zeros, and the
// bit length 640. The second hash: the 8 digest words, 0x80000000, zeros,
// and the bit length 256.
constexpr uint32_t kPad1[16] = {0, 0, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 640};
constexpr uint32_t kPad2[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, 0, 256};

// Round 0 of the second hash starts from the fixed initial state, so all of
// it but the word W0 is a constant: a1 = W0 + kA1, e1 = W0 + kE1.
constexpr uint32_t kT1Round0 = kInitialState[7] + bigSigma1(kInitialState[4]) +
                               choose(kInitialState[4], kInitialState[5], kInitialState[6]) + kK[0];
constexpr uint32_t kA1 = kT1Round0 + bigSigma0(kInitialState[0]) +
                         majority(kInitialState[0], kInitialState[1], kInitialState[2]);
constexpr uint32_t kE1 = kInitialState[3] + kT1Round0;

#define VELK_SCAN_INLINE inline __attribute__((always_inline))

}  // namespace
}  // namespace chain::sha256::detail
