// The nonce-independent set-up of a scan: the midstate and tail words of
// one header for the public interface, and the per-batch terms the
// kernels' round code starts from.
#include "chain/sha256/scan.h"

#include "chain/sha256/constants.h"
#include "chain/sha256/engine/scan_prep.h"
#include "chain/sha256/sha256.h"

namespace chain::sha256 {

namespace detail {

ScanPrep makePrep(const ScanWork& work) {
    ScanPrep p{};
    uint32_t s[8];
    for (int i = 0; i < 8; ++i) s[i] = p.mid[i] = work.midstate[i];
    const uint32_t w0 = work.tail[0], w1 = work.tail[1], w2 = work.tail[2];
    for (int i = 0; i < 3; ++i) p.tail[i] = work.tail[i];
    const uint32_t w[3] = {w0, w1, w2};
    for (int r = 0; r < 3; ++r) {
        const uint32_t t1 = s[7] + bigSigma1(s[4]) + choose(s[4], s[5], s[6]) + kK[r] + w[r];
        const uint32_t t2 = bigSigma0(s[0]) + majority(s[0], s[1], s[2]);
        for (int i = 7; i > 0; --i) s[i] = s[i - 1];
        s[4] += t1;
        s[0] = t1 + t2;
    }
    const uint32_t t1 = s[7] + bigSigma1(s[4]) + choose(s[4], s[5], s[6]) + kK[3];
    const uint32_t t2 = bigSigma0(s[0]) + majority(s[0], s[1], s[2]);
    p.s4[0] = t1 + t2;
    p.s4[1] = s[0];
    p.s4[2] = s[1];
    p.s4[3] = s[2];
    p.s4[4] = s[3] + t1;
    p.s4[5] = s[4];
    p.s4[6] = s[5];
    p.s4[7] = s[6];

    p.w16 = smallSigma0(w1) + w0;
    p.w17 = smallSigma1(640u) + smallSigma0(w2) + w1;
    p.kw16 = p.w16 + kK[16];
    p.kw17 = p.w17 + kK[17];
    p.c18 = smallSigma1(p.w16) + w2;
    p.c19 = smallSigma1(p.w17) + smallSigma0(0x80000000u);
    p.c31 = smallSigma0(p.w16) + 640u;
    p.c32 = smallSigma0(p.w17) + p.w16;
    return p;
}

}  // namespace detail

ScanWork prepareScan(const std::array<uint8_t, 80>& header) {
    ScanWork w;
    w.midstate = kInitialState;
    compress(w.midstate, header.data());
    for (int i = 0; i < 3; ++i) w.tail[i] = loadBigEndian(header.data() + 64 + 4 * i);
    return w;
}

}  // namespace chain::sha256
