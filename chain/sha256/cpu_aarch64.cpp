// Which 64-bit ARM kernels this CPU can run, from the hardware-capability
// bits the system gives (support::armHwcap: Linux's AT_HWCAP).
#include <cstdint>

#include "chain/sha256/cpu_aarch64.h"
#include "support/platform.h"

namespace chain::sha256::detail {
namespace {

const ArmCaps& caps() {
    static const ArmCaps c = armCapsFromHwcap(support::armHwcap());
    return c;
}

}  // namespace

ArmCaps armCapsFromHwcap(uint64_t hwcap) {
    // HWCAP_ASIMD and HWCAP_SHA2 of the kernel's arm64 asm/hwcap.h.
    constexpr uint64_t kAsimd = uint64_t{1} << 1, kSha2 = uint64_t{1} << 6;
    ArmCaps c;
    c.neon = (hwcap & kAsimd) != 0;
    // The SHA-2 kernel keeps its state in vector registers too.
    c.sha2 = c.neon && (hwcap & kSha2) != 0;
    return c;
}

bool supportsArmSha() {
    return caps().sha2;
}

bool supportsNeon() {
    return caps().neon;
}

}  // namespace chain::sha256::detail
