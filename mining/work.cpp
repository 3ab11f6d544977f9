// Work construction: everything a worker builds once per extranonce2 value.
#include "mining/work.h"

#include <algorithm>
#include <limits>

#include "chain/block.h"

namespace mining {

using chain::sha256::kScanBatch;

std::vector<uint8_t> extranonce2(uint64_t value, size_t size) {
    std::vector<uint8_t> out(size, 0);
    // The i < 8 bound keeps the shift below 64 bits, where it would be undefined; bytes further
    // left keep their zero fill. With size 2, value 0x0102 gives 01 02, and 0x10203 loses its top
    // byte.
    for (size_t i = 0; i < size && i < 8; ++i) {
        out[size - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return out;
}

std::vector<uint8_t> buildCoinbase(const Job& job, std::span<const uint8_t> xn1,
                                   std::span<const uint8_t> xn2) {
    std::vector<uint8_t> cb;
    cb.reserve(job.coinb1.size() + xn1.size() + xn2.size() + job.coinb2.size());
    cb.insert(cb.end(), job.coinb1.begin(), job.coinb1.end());
    cb.insert(cb.end(), xn1.begin(), xn1.end());
    cb.insert(cb.end(), xn2.begin(), xn2.end());
    cb.insert(cb.end(), job.coinb2.begin(), job.coinb2.end());
    return cb;
}

chain::Hash merkleRoot(std::span<const uint8_t> coinbase,
                       const std::vector<chain::Hash>& branches) {
    // With no branches the coinbase hash itself is the root.
    chain::Hash root = chain::DoubleSHA256(coinbase);
    std::array<uint8_t, 64> pair{};
    for (const chain::Hash& branch : branches) {
        std::copy(root.begin(), root.end(), pair.begin());
        std::copy(branch.begin(), branch.end(), pair.begin() + 32);
        root = chain::DoubleSHA256(pair);
    }
    return root;
}

std::array<uint8_t, 80> buildHeader(const Job& job, const chain::Hash& root) {
    const chain::BlockHeader h{.Version = job.version,
                               .PrevBlock = job.prevHash,
                               .MerkleRoot = root,
                               .Timestamp = job.ntime,
                               .Bits = job.nbits,
                               .Nonce = 0};
    return h.Serialize();
}

std::optional<WorkUnit> workUnit(uint64_t index, uint64_t threads, int64_t xn2size, uint64_t k) {
    // Rejecting zero threads here also protects the division by threads further down.
    if (xn2size < 0 || xn2size > 32 || threads == 0 || index >= threads) return std::nullopt;
    constexpr uint64_t kNonces = uint64_t{1} << 32;
    constexpr uint64_t kBlocks = kNonces / kScanBatch;
    // Number of distinct extranonce2 values; 0 stands for "more than any index".
    const uint64_t values = xn2size >= 8 ? 0 : uint64_t{1} << (8 * xn2size);

    if (k == 0) {
        if (values == 0 || threads <= values) return WorkUnit{index, 0, kNonces};
        // More workers than values: the workers on one value share its nonces.
        const uint64_t value = index % values;
        // Counts the indexes below threads that leave this remainder, rounding up. With 600
        // threads and 256 values, index 520 has value 8, shared by 8, 264 and 520: (592 + 255) /
        // 256 = 3, and its rank is 2.
        const uint64_t sharers = (threads - value + values - 1) / values;
        const uint64_t rank = index / values;
        // Dividing whole batches before scaling keeps both ends aligned, and each end equals the
        // next rank's start, so ranges neither overlap nor leave gaps.
        return WorkUnit{value, rank * kBlocks / sharers * kScanBatch,
                        (rank + 1) * kBlocks / sharers * kScanBatch};
    }
    // Tested by division because index + k * threads could itself wrap round to a value already
    // searched.
    if (k > (std::numeric_limits<uint64_t>::max() - index) / threads) return std::nullopt;
    const uint64_t value = index + k * threads;
    // Workers sharing a value always stop here at k = 1, since threads alone exceeds values.
    if (values != 0 && value >= values) return std::nullopt;
    return WorkUnit{value, 0, kNonces};
}

}  // namespace mining
