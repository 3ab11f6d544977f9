// The portable nonce-scan kernel: one nonce at a time in plain C++, with
// all nonce-independent work hoisted out (see scan_prep.h). It is what every
// faster kernel is measured and checked against, and the last resort.
#include "chain/sha256/engine/lanes.h"
#include "chain/sha256/kernels/forms.h"

namespace chain::sha256::detail {
namespace {

// One nonce per turn of the loop.
constexpr uint32_t kGenericStep = 1;

}  // namespace

size_t scanGeneric(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                   uint32_t* found) {
    static_assert(ScalarOps::kLanes == kGenericStep);
    return scanLanes<ScalarOps>(work, first, count, hiLimit, found);
}

namespace {
constexpr Kernel kForms[] = {
    form("generic", "portable C++, one nonce at a time", scanGeneric, 0, kGenericStep),
};
}  // namespace

VELK_EXPORT_FAMILY("generic", kForms);

}  // namespace chain::sha256::detail
