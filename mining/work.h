// Work construction for one worker: its extranonce2, coinbase, merkle root
// and 80-byte header, and the part of the (extranonce2, nonce) space it
// searches. Pure functions; the worker loop lives in worker.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "chain/hash.h"
#include "chain/sha256/scan.h"
#include "mining/job.h"

namespace mining {

// The extranonce2 bytes of a value: the value as an 8-byte big-endian number,
// of which the last `size` bytes are taken; a size above 8 left-pads those
// 8 bytes with zeros.
std::vector<uint8_t> extranonce2(uint64_t value, size_t size);

// coinb1 || xn1 || xn2 || coinb2.
std::vector<uint8_t> buildCoinbase(const Job& job, std::span<const uint8_t> xn1,
                                   std::span<const uint8_t> xn2);

// DoubleSHA256(coinbase), then folded with each branch in order, current root
// first; nothing is byte-reversed.
chain::Hash merkleRoot(std::span<const uint8_t> coinbase, const std::vector<chain::Hash>& branches);

// The serialised header (nonce 0) for the job with this merkle root.
std::array<uint8_t, 80> buildHeader(const Job& job, const chain::Hash& root);

// One stretch of work: a header (through its extranonce2 value) and the
// nonces [firstNonce, endNonce) of it, both multiples of
// chain::sha256::kScanBatch.
struct WorkUnit {
    uint64_t xn2value = 0;
    uint64_t firstNonce = 0;
    uint64_t endNonce = 0;  // at most 2^32

    bool operator==(const WorkUnit&) const = default;
};

// The k-th unit (k = 0, 1, ...) of worker `index` of `threads`, or none when
// the worker has nothing left. Unit 0 is the worker's own index; workers
// that end up on the same extranonce2 (fewer values than workers, e.g. size
// 0) split its nonces into disjoint aligned ranges. Once its nonces are
// spent a worker moves to index + threads, index + 2*threads, ... while that
// value fits in `xn2size` bytes, so no header is ever searched twice.
std::optional<WorkUnit> workUnit(uint64_t index, uint64_t threads, int64_t xn2size, uint64_t k);

}  // namespace mining
