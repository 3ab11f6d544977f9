// Which x86 instruction sets this CPU has and its OS saves the registers
// of (cpu_x86.cpp, built without instruction-set flags). CPUID is read
// once, on the first call of any of these.
#pragma once

namespace chain::sha256::detail {

bool supportsShani();
bool supportsShaniAvx();  // SHA extensions and AVX (VEX-128 beside the SHA instructions)
bool supportsAvx2();
bool supportsAvx2Bmi2();  // AVX2 and BMI1/BMI2 (scalar streams beside the lanes)
bool supportsAvx512();
bool supportsAvx512Sha();

}  // namespace chain::sha256::detail
