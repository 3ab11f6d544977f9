// Which x86 instruction sets this CPU has and its OS saves the registers
// of (cpu_x86.cpp, built without instruction-set flags). CPUID is read
// once, on the first call of any of these.
#pragma once

namespace chain::sha256::detail {

bool supportsShani();
bool supportsShaniAvx();      // SHA extensions and AVX (VEX-128 beside the SHA instructions)
bool supportsShaniAvxBmi2();  // and BMI1/BMI2 (a scalar side group beside them)
bool supportsAvx2();
bool supportsAvx2Bmi2();  // AVX2 and BMI1/BMI2 (scalar streams beside the lanes)
bool supportsAvx512();
bool supportsAvx512Sha();

// What CPUID and XGETBV say, before VELK_CPU_MASK takes anything away: for
// velk-bench --units, which times the processor's own units, not kernels.
struct CpuFeatures {
    bool sha = false;  // with SSSE3 and SSE4.1
    bool avx = false;  // with the OS saving the YMM state
    bool avx2 = false;
    bool avx512 = false;  // AVX512F, with the OS saving the opmask and ZMM state
    bool bmi2 = false;    // with BMI1 (rorx, andn)
};
CpuFeatures detectedCpu();

}  // namespace chain::sha256::detail
