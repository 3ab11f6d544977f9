// The Windows x64 calling convention keeps xmm6..15 for the caller, unlike
// the System V one, where every vector register is the callee's to use. A
// kernel whose registers are pinned by hand (the SHA streams of avx512sha)
// must give them back; the OpenSSL comparisons cannot see it, since their
// own code rarely keeps anything there across the call.
#if defined(_WIN32) && defined(__x86_64__)
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "chain/sha256/dispatch/registry.h"
#include "chain/sha256/scan.h"

namespace chain::sha256 {
namespace {

// Calls fn with xmm6..15 loaded from in and stores them into out right
// after it returns, all in one assembly block so that no compiled code can
// touch them in between.
size_t callWatchingXmm(ScanFn fn, const ScanWork& work, uint32_t first, uint32_t count,
                       uint32_t* found, const uint8_t (&in)[160], uint8_t (&out)[160]) {
    size_t result = 0;
    register const ScanWork* a1 __asm__("rcx") = &work;
    register uint64_t a2 __asm__("rdx") = first;
    register uint64_t a3 __asm__("r8") = count;
    register uint64_t a4 __asm__("r9") = 0;  // hiLimit
    __asm__ volatile(
        "movdqu 0(%[in]), %%xmm6\n\tmovdqu 16(%[in]), %%xmm7\n\t"
        "movdqu 32(%[in]), %%xmm8\n\tmovdqu 48(%[in]), %%xmm9\n\t"
        "movdqu 64(%[in]), %%xmm10\n\tmovdqu 80(%[in]), %%xmm11\n\t"
        "movdqu 96(%[in]), %%xmm12\n\tmovdqu 112(%[in]), %%xmm13\n\t"
        "movdqu 128(%[in]), %%xmm14\n\tmovdqu 144(%[in]), %%xmm15\n\t"
        // A 16-byte aligned stack with the 32-byte home area and the fifth
        // argument above it.
        "mov %%rsp, %%rbx\n\t"
        "and $-16, %%rsp\n\t"
        "sub $48, %%rsp\n\t"
        "mov %[found], 32(%%rsp)\n\t"
        "mov %[out], 40(%%rsp)\n\t"
        "call *%[fn]\n\t"
        "mov 40(%%rsp), %%rcx\n\t"
        "mov %%rbx, %%rsp\n\t"
        "movdqu %%xmm6, 0(%%rcx)\n\tmovdqu %%xmm7, 16(%%rcx)\n\t"
        "movdqu %%xmm8, 32(%%rcx)\n\tmovdqu %%xmm9, 48(%%rcx)\n\t"
        "movdqu %%xmm10, 64(%%rcx)\n\tmovdqu %%xmm11, 80(%%rcx)\n\t"
        "movdqu %%xmm12, 96(%%rcx)\n\tmovdqu %%xmm13, 112(%%rcx)\n\t"
        "movdqu %%xmm14, 128(%%rcx)\n\tmovdqu %%xmm15, 144(%%rcx)"
        : "=a"(result), "+r"(a1), "+r"(a2), "+r"(a3), "+r"(a4)
        : [in] "r"(in), [out] "r"(out), [found] "r"(found), [fn] "r"(fn)
        : "rbx", "r10", "r11", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
          "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    return result;
}

TEST(KernelAbi, EveryKernelKeepsTheCallersXmm6To15) {
    uint8_t in[160];
    for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(0xa5 ^ (i * 7));
    const ScanWork work{};
    for (const Kernel& k : allKernels()) {
        if (!k.supported()) continue;
        std::array<uint32_t, 256> found{};
        uint8_t out[160] = {};
        callWatchingXmm(k.scan, work, 0, static_cast<uint32_t>(found.size()), found.data(), in,
                        out);
        EXPECT_EQ(std::memcmp(in, out, sizeof in), 0) << k.name;
    }
}

}  // namespace
}  // namespace chain::sha256
#endif
