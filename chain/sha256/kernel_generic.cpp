// The portable nonce-scan kernel: one nonce at a time in plain C++, with
// all nonce-independent work hoisted out (see scan_prep.h). It is what every
// faster kernel is measured and checked against, and the last resort.
#include "chain/sha256/forms.h"
#include "chain/sha256/rounds.h"

namespace chain::sha256::detail {
namespace {

// One nonce per turn of the loop.
constexpr uint32_t kGenericStep = 1;

bool always() {
    return true;
}

}  // namespace

size_t scanGeneric(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                   uint32_t* found) {
    const ScanPrep p = makePrep(work);
    size_t n = 0;
    uint32_t nonce = first;
    static_assert(kGenericStep == 1);
    for (uint32_t i = 0; i < count; ++i, ++nonce) {
        const uint32_t word7 = finalWord7<ScalarOps>(p, __builtin_bswap32(nonce));
        if (__builtin_bswap32(word7) <= hiLimit) found[n++] = nonce;
    }
    return n;
}

namespace {
constexpr Kernel kForms[] = {
    form("generic", "portable C++, one nonce at a time", scanGeneric, always, kGenericStep),
};
}  // namespace

VELK_EXPORT_FAMILY("generic", kForms);

}  // namespace chain::sha256::detail
