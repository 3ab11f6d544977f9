// velk-bench --ceiling other than on Linux x86-64: the port bound is
// counted from x86 machine code, run as x86 instructions and traced with
// ptrace, so here each kernel reports that instead of a bound.
#include <cstdio>

#include "tools/bench/ceiling.h"
#include "tools/bench/spread.h"

namespace velkbench {

size_t symbolSize(chain::sha256::ScanFn) {
    return 0;
}

KernelCode analyseKernel(chain::sha256::ScanFn, uint32_t noncesPerStep) {
    KernelCode out;
    out.noncesPerStep = noncesPerStep;
    out.error = "no port bound: it is measured on Linux x86-64 only";
    return out;
}

void sampleBounds(KernelCode&, SecondsFn, double, int) {}

void printCeilings(const std::vector<std::string>& names, const std::vector<double>& rates,
                   const std::vector<KernelCode>& codes, bool, double) {
    std::printf("\n");
    for (size_t i = 0; i < names.size(); ++i)
        std::printf("%-*s %6.2f M/s  %s\n", kNameWidth, names[i].c_str(), rates[i] / 1e6,
                    codes[i].error.c_str());
}

std::string ceilingJson(const KernelCode&, double) {
    return ",\"code_bytes\":0,\"ceiling\":null";
}

}  // namespace velkbench
