// The share target: what a pool difficulty means as a target, and the
// target at difficulty 1.
#pragma once

#include <gmpxx.h>

#include <optional>

namespace pool {

// The target at difficulty 1: 0xFFFF * 2^208. Built on first use, never
// changed; any thread may read it.
const mpz_class& diff1Target();

// floor(diff1Target / difficulty) for the exact value of the double, with
// no bound; none for a difficulty that is zero, negative or not finite,
// which the connection ignores.
std::optional<mpz_class> targetForDifficulty(double difficulty);

}  // namespace pool
