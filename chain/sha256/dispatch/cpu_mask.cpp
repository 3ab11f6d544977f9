// The hiding of instruction sets from the kernels (VELK_CPU_MASK), and
// what is left of the detected ones.
#include "chain/sha256/dispatch/cpu_mask.h"

#include <cstdlib>
#include <optional>
#include <span>

#include "support/log.h"

namespace chain::sha256 {
namespace {

// One name per instruction set as users know it, the same on every
// processor, so that one setting serves a script on both.
constexpr CapName kNames[] = {
    {kCapAvx512, "avx512"},
    {kCapAvx2, "avx2"},
    {kCapAvx, "avx"},
    {kCapBmi2, "bmi2"},
    {kCapShaExt | kCapArmSha2, "sha"},
    {kCapNeon, "neon"},
};

// The names of the entries that share a bit with caps, comma-separated.
std::string joinNames(std::span<const CapName> names, Caps caps) {
    std::string out;
    for (const CapName& n : names) {
        if ((caps & n.cap) == 0) continue;
        if (!out.empty()) out += ",";
        out += n.name;
    }
    return out;
}

std::optional<uint32_t> gHiddenOverride;

}  // namespace

CpuMask parseCpuMask(std::string_view names) {
    CpuMask m;
    if (names.empty()) return m;
    size_t pos = 0;
    for (;;) {
        const size_t comma = names.find(',', pos);
        const std::string_view name =
            names.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
        const CapName* found = nullptr;
        for (const CapName& n : kNames)
            if (n.name == name) found = &n;
        if (!found) {
            // A mistyped name must not measure the CPU unmasked unnoticed.
            return {0, "unknown instruction set '" + std::string(name) +
                           "' (known: avx512, avx2, avx, bmi2, sha, neon)"};
        }
        m.hidden |= found->cap;
        if (comma == std::string_view::npos) return m;
        pos = comma + 1;
    }
}

std::string cpuMaskNames(uint32_t hidden) {
    return joinNames(kNames, hidden);
}

uint32_t visibleCaps(uint32_t detected, uint32_t hidden) {
    uint32_t v = detected & ~hidden;
    // Detection reports AVX2 only with AVX; hiding AVX takes it along.
    if ((hidden & kCapAvx) != 0) v &= ~kCapAvx2;
    if ((v & kCapAvx2) == 0) v &= ~kCapAvx512;
    if ((v & kCapNeon) == 0) v &= ~kCapArmSha2;
    return v;
}

uint32_t hiddenCpuCaps() {
    static const uint32_t hidden = [] {
        if (gHiddenOverride) return *gHiddenOverride;
        const char* env = std::getenv("VELK_CPU_MASK");
        if (!env) return 0u;
        const CpuMask m = parseCpuMask(env);
        if (!m.error.empty()) support::logFatal("bad VELK_CPU_MASK: " + m.error);
        return m.hidden;
    }();
    return hidden;
}

void hideCpuCaps(uint32_t hidden) {
    gHiddenOverride = hidden;
}

Caps cpuCaps() {
    static const Caps caps = visibleCaps(detectedCaps(), hiddenCpuCaps());
    return caps;
}

std::string capNames(Caps caps) {
    return joinNames(kCapNames, caps);
}

}  // namespace chain::sha256
