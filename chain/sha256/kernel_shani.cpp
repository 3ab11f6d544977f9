// The SHA-extensions nonce-scan kernel. One sha256rnds2 instruction does
// two rounds, but each must wait for the one before it, while the unit
// could start the next one earlier, so a single hash leaves the unit idle
// much of the time. Several nonces are
// hashed side by side, their steps interleaved; the registry picks the
// count the miner uses. Five streams no longer fit the sixteen registers,
// but the spills go to the load and store units, which the SHA unit does
// not wait for.
#include "chain/sha256/kernel_shani.h"

#include "chain/sha256/kernel_parts.h"
#include "chain/sha256/scan_core.h"

namespace chain::sha256::detail {

template <int N>
size_t scanShani(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found) {
    const ShaPrep p = shaPrep(work);
    return scanStreams<N, ShaStreams<N>>(p, first, count, hiLimit, found);
}

template size_t scanShani<1>(const ScanWork&, uint32_t, uint32_t, uint32_t, uint32_t*);
template size_t scanShani<2>(const ScanWork&, uint32_t, uint32_t, uint32_t, uint32_t*);
template size_t scanShani<3>(const ScanWork&, uint32_t, uint32_t, uint32_t, uint32_t*);
template size_t scanShani<4>(const ScanWork&, uint32_t, uint32_t, uint32_t, uint32_t*);
template size_t scanShani<5>(const ScanWork&, uint32_t, uint32_t, uint32_t, uint32_t*);
template size_t scanShani<6>(const ScanWork&, uint32_t, uint32_t, uint32_t, uint32_t*);

}  // namespace chain::sha256::detail
