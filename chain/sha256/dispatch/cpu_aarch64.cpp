// Which 64-bit ARM instruction sets this CPU has, from the
// hardware-capability bits the system gives (support::armHwcap: Linux's
// AT_HWCAP).
#include "chain/sha256/dispatch/cpu_aarch64.h"

#include <cstdint>

#include "chain/sha256/dispatch/caps.h"
#include "support/platform.h"

namespace chain::sha256 {
namespace detail {

ArmCaps armCapsFromHwcap(uint64_t hwcap) {
    // HWCAP_ASIMD and HWCAP_SHA2 of the kernel's arm64 asm/hwcap.h.
    constexpr uint64_t kAsimd = uint64_t{1} << 1, kSha2 = uint64_t{1} << 6;
    ArmCaps c;
    c.neon = (hwcap & kAsimd) != 0;
    // The SHA-2 kernel keeps its state in vector registers too.
    c.sha2 = c.neon && (hwcap & kSha2) != 0;
    return c;
}

Caps armCapBits(ArmCaps c) {
    return (c.neon ? kCapNeon : 0) | (c.sha2 ? kCapArmSha2 : 0);
}

}  // namespace detail

Caps detectedCaps() {
    static const Caps caps = detail::armCapBits(detail::armCapsFromHwcap(support::armHwcap()));
    return caps;
}

}  // namespace chain::sha256
