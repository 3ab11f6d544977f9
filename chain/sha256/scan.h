// What a nonce-scan kernel does (its input is prepared by scan.cpp); the
// registry that lists them all is registry.h, the choice choice.h. A
// kernel hashes a run of nonces of one 80-byte header with SHA-256d and reports the candidates: the
// nonces whose hash, read as a little-endian 256-bit number, has its most significant 32 bits (the
// byte-swapped last state word of the second SHA-256) at or below a limit. The caller then makes
// the exact 256-bit comparison for those few. Every kernel must give exactly the candidates of
// `generic`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace chain::sha256 {

// Nonces are scanned in aligned batches of this many: the miner's workers
// test their stop signal between batches, velk-bench times whole batches and
// the self-test covers a batch edge.
inline constexpr uint32_t kScanBatch = 8192;

// Nonce-independent state of one header.
struct ScanWork {
    std::array<uint32_t, 8> midstate{};  // state after header bytes 0..63
    std::array<uint32_t, 3> tail{};      // header bytes 64..75 as big-endian words
};

ScanWork prepareScan(const std::array<uint8_t, 80>& header);

// Hashes nonces first, first+1, ..., first+count-1 (no wrap past 0xFFFFFFFF:
// first + count <= 2^32; a nonce is the header's Nonce field, serialised
// little-endian in bytes 76..79) and writes each candidate nonce, in increasing
// order, into found, which must have room for count entries. Returns the
// number of candidates.
using ScanFn = size_t (*)(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                          uint32_t* found);

}  // namespace chain::sha256
