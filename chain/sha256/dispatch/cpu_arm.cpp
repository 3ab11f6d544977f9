// Which 32-bit ARM instruction sets this CPU has, from the two
// hardware-capability words the system gives (support::armHwcap and
// armHwcap2: Linux's AT_HWCAP and AT_HWCAP2). A 32-bit system reports NEON
// in the first word and the ARMv8 SHA-2 instructions in the second, with
// numbers of its own: not those of arm64's single word.
#include "chain/sha256/dispatch/cpu_arm.h"

#include <cstdint>

#include "chain/sha256/dispatch/caps.h"
#include "support/platform.h"

namespace chain::sha256 {
namespace detail {

Caps armCapsFromHwcaps(uint64_t hwcap, uint64_t hwcap2) {
    // HWCAP_NEON and HWCAP2_SHA2 of the kernel's arm asm/hwcap.h.
    constexpr uint64_t kNeon = uint64_t{1} << 12, kSha2 = uint64_t{1} << 3;
    if ((hwcap & kNeon) == 0) return 0;
    // The SHA-2 kernel keeps its state in NEON registers, and is built
    // with NEON allowed.
    return kCapNeon | ((hwcap2 & kSha2) != 0 ? kCapArmSha2 : 0);
}

}  // namespace detail

Caps detectedCaps() {
    static const Caps caps = detail::armCapsFromHwcaps(support::armHwcap(), support::armHwcap2());
    return caps;
}

}  // namespace chain::sha256
