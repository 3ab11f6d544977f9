// Which 64-bit ARM kernels this CPU can run, from the hardware-capability
// bits the system gives (support::armHwcap: Linux's AT_HWCAP).
#include <cstdint>

#include "chain/sha256/dispatch/cpu_aarch64.h"
#include "chain/sha256/dispatch/cpu_mask.h"
#include "support/platform.h"

namespace chain::sha256::detail {
namespace {

// Less what the user hid (VELK_CPU_MASK), which no kernel may see.
ArmCaps visible(ArmCaps c) {
    const uint32_t v =
        visibleCaps((c.neon ? kCapNeon : 0) | (c.sha2 ? kCapArmSha2 : 0), hiddenCpuCaps());
    c.neon = (v & kCapNeon) != 0;
    c.sha2 = (v & kCapArmSha2) != 0;
    return c;
}

const ArmCaps& caps() {
    static const ArmCaps c = visible(armCapsFromHwcap(support::armHwcap()));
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
