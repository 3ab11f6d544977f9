// velk-bench --units: how the kinds of work a kernel may combine share one
// core. Each kind is a block of independent instructions (the SHA round
// and message instructions, 128-, 256- and 512-bit vector additions and
// logic, scalar rotates and logic), timed alone and beside the others in
// core cycles per block. A pair that costs about the larger of its parts
// runs on separate units and can be mixed in one loop; one that costs about
// their sum shares the units; one that costs far more than the sum pays a
// penalty (on some cores a legacy-SSE instruction, as every SHA instruction
// is, beside dirty upper halves of ymm registers) and must never share a
// loop. Before a hybrid kernel is written for a core, this says whether it
// can pay there.
#pragma once

#include "tools/bench/clock.h"

namespace velkbench {

// Prints the table, timed on clock; hz is the core's clock on the same
// time. Returns false where there is nothing to measure (not an x86-64
// build).
bool printUnits(SecondsFn clock, double hz, int repeat);

}  // namespace velkbench
