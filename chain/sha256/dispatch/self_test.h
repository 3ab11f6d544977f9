// The check every kernel form passes before the miner trusts it: its
// candidates against the plain double SHA-256 (reference.h) on a fixed set
// of headers, nonce ranges and limits.
#pragma once

#include "chain/sha256/dispatch/registry.h"

namespace chain::sha256 {

// Checks a kernel against the plain SHA-256 reference on a fixed set of headers,
// nonce ranges (a batch edge included) and limits.
bool selfTest(const Kernel& k);

}  // namespace chain::sha256
