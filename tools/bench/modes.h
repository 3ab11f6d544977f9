// velk-bench's modes, one function each. main parses the options, applies
// --mask and runs one of them; each returns the exit status. `hidden` is
// the hidden instruction sets' names (empty when none are hidden).
#pragma once

#include <string>
#include <string_view>

#include "chain/sha256/dispatch/kernel.h"
#include "tools/bench/options.h"

namespace velkbench {

// --list: every form built in and whether this CPU runs it, as a table or
// (json) as one JSON object.
int listForms(const std::string& hidden, bool json);

// --units: the execution units' table (units.h).
int unitsTable(int repeat);

// --trials N: the start-up choice made N times.
int trialsTable(int trials, const std::string& hidden);

// Without a mode: the rate of each form, one thread and all, as a table or
// JSON; with --ceiling each form's port bound beside it.
int rateTable(const Options& o, const std::string& hidden);

// The family name a form is known by, if it is the form that name stands
// for; empty for the family's other forms.
std::string_view knownAs(const chain::sha256::Kernel& k);

}  // namespace velkbench
