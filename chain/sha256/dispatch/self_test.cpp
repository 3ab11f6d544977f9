// The kernel self-test.
#include "chain/sha256/dispatch/self_test.h"

#include <array>
#include <cstdint>
#include <vector>

#include "chain/sha256/reference.h"

namespace chain::sha256 {
namespace {

// A fixed pseudo-random byte stream (xorshift), so the self-test is the
// same on every run.
struct TestRng {
    uint64_t x;
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<uint32_t>(x >> 32);
    }
};

// Runs k over [first, first + count) with several limits drawn from the
// true top words and compares with the expected candidates.
bool checkRange(const Kernel& k, const std::array<uint8_t, 80>& header, uint32_t first,
                uint32_t count) {
    const ScanWork work = prepareScan(header);
    std::vector<uint32_t> top(count);
    uint32_t lowest = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        top[i] = referenceTopWord(header, first + i);
        if (top[i] < lowest) lowest = top[i];
    }
    const uint32_t limits[] = {0xFFFFFFFFu,    0,          lowest, lowest - 1, top[count / 2],
                               top[count - 1], 0x7FFFFFFFu};
    std::vector<uint32_t> found(count), expected;
    for (uint32_t limit : limits) {
        expected.clear();
        for (uint32_t i = 0; i < count; ++i)
            if (top[i] <= limit) expected.push_back(first + i);
        const size_t n = k.scan(work, first, count, limit, found.data());
        if (n != expected.size()) return false;
        for (size_t i = 0; i < n; ++i)
            if (found[i] != expected[i]) return false;
    }
    return true;
}

}  // namespace

bool selfTest(const Kernel& k) {
    TestRng rng{0x9e3779b97f4a7c15ull};
    std::array<uint8_t, 80> header{};
    // Runs of odd lengths, across a batch edge and at both ends of the
    // nonce space, so partial vectors and the last nonce are covered.
    const struct {
        uint32_t first, count;
    } ranges[] = {{0, 203}, {kScanBatch - 37, 75}, {0xFFFFFFFFu - 100, 101}, {0x12345678u, 64}};
    for (const auto& r : ranges) {
        for (auto& b : header) b = static_cast<uint8_t>(rng.next());
        if (!checkRange(k, header, r.first, r.count)) return false;
    }
    return true;
}

}  // namespace chain::sha256
