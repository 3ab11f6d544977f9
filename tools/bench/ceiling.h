// velk-bench --ceiling: how close each kernel runs to what the core's
// execution ports allow, and how big its code is.
//
// A kernel's instruction mix per nonce is counted from its own machine code
// as it runs: the kernel hashes three steps' worth of nonces in a child
// process stepped one instruction at a time (ptrace), and every instruction
// executed is looked up in a table of the kernel objects' disassembly made
// at build time (kernel_code.py). The mix is then run as independent
// register-to-register operations in a loop assembled at run time, and the
// rate of that loop, in nonces per second, is the kernel's port bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chain/sha256/dispatch/registry.h"
#include "tools/bench/clock.h"

namespace velkbench {

struct KernelCode {
    std::string error;       // empty when the mix was counted
    size_t symbolBytes = 0;  // size of the kernel's function (symbol table)
    size_t hotBytes = 0;     // bytes of the instructions every step runs
    uint32_t noncesPerStep = 0;
    double opsPerNonce = 0;     // instructions run by an execution port
    double loadsPerNonce = 0;   // memory reads (spills, constants)
    double storesPerNonce = 0;  // memory writes (spills)
    std::vector<double> mix;    // per nonce, by class of kernel_code.py
    double ceiling = 0;         // port bound, nonces per second
    double shaBound = 0;        // the kernel's sha256rnds2 alone, nonces/s; 0 without SHA
};

// Size of the function fn points to, from the program's symbol table (0 if
// not found).
size_t symbolSize(chain::sha256::ScanFn fn);

// Counts the kernel's mix; its bounds are 0 until sampleBounds.
KernelCode analyseKernel(chain::sha256::ScanFn fn, uint32_t noncesPerStep);

// Runs the mix (and its SHA part) `samples` times for about `seconds` each
// and raises the bounds to the best: other load only ever slows a sample
// down. Callers spread the calls for one kernel over time, round-robin
// with the others, so that a spell of load (another tenant on the same
// physical core, for one) spoils some samples of every kernel rather than
// all samples of one.
void sampleBounds(KernelCode& code, SecondsFn clock, double seconds, int samples);

// The table printed by velk-bench --ceiling; rates[i] is names[i]'s
// measured one-thread rate, on thread CPU time if cpuTime; hz the core's
// clock on the same time, for the bounds in cycles per nonce.
void printCeilings(const std::vector<std::string>& names, const std::vector<double>& rates,
                   const std::vector<KernelCode>& codes, bool cpuTime, double hz);

// The "ceiling" member of a kernel's JSON object, with its leading comma.
std::string ceilingJson(const KernelCode& code, double rate);

}  // namespace velkbench
