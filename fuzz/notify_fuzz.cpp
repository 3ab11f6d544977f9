// mining.notify parameters: the decoding into a job (no threads, no
// connection), checked against an independent reading of the same rules
// done with nlohmann::json, followed by the target choice and the work a
// worker would build from the job.
//
// Input: the "params" array as JSON text. Inputs that are not an array are
// split at line feeds into up to 16 raw elements instead, so that elements
// our reader would never hand over still cannot crash the decoder.
#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/compact.h"
#include "chain/hash.h"
#include "chain/sha256/scan.h"
#include "fuzz/common.h"
#include "mining/job.h"
#include "mining/work.h"
#include "support/json.h"
#include "tests/chain/hash_helpers.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<uint8_t>> hexBytes(const std::string& s) {
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

// The 32-bit number rule, written as a whole-text reading rather than digit
// by digit: only the hex digits before the first other character count. If
// more than eight of them are significant, the value passed 0xFFFFFFFF
// before that character was reached; otherwise any such character makes
// the value 0, and eight or fewer digits alone are the number itself.
uint32_t expectUint32(const std::string& s) {
    size_t end = 0;
    while (end < s.size() && std::isxdigit(static_cast<unsigned char>(s[end]))) ++end;
    const std::string digits = s.substr(0, end);
    const size_t first = digits.find_first_not_of('0');
    const size_t significant = first == std::string::npos ? 0 : digits.size() - first;
    if (significant > 8) return 0xFFFFFFFFu;
    if (end < s.size() || digits.empty()) return 0;
    return static_cast<uint32_t>(std::strtoull(digits.c_str(), nullptr, 16));
}

// Worked examples of the rule, which the expectation above must give too.
void checkUint32Examples() {
    static const struct {
        const char* text;
        uint32_t value;
    } examples[] = {
        {"", 0},
        {"1", 1},
        {"0", 0},
        {"ffffffff", 0xFFFFFFFFu},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"0xffffffff", 0},
        {"123456789", 0xFFFFFFFFu},
        {"123456789g", 0xFFFFFFFFu},
        {"1234567g9", 0},
        {"000000000001d00ffff", 0x1D00FFFFu},
        {"1d00ffff ", 0},
        {"-1", 0},
        {"+1", 0},
    };
    for (const auto& e : examples) {
        FUZZ_CHECK(expectUint32(e.text) == e.value, e.text);
        FUZZ_CHECK(mining::parseUint32(e.text) == e.value, e.text);
    }
}

std::string textOf(const nlohmann::json& j) {
    return j.is_string() ? j.get<std::string>() : std::string();
}

// The job as the rules describe it, or none when it must be dropped.
std::optional<mining::Job> reference(const std::vector<nlohmann::json>& p) {
    if (p.size() < 8) return std::nullopt;
    mining::Job job;
    job.jobID = textOf(p[0]);
    auto prev = hexBytes(textOf(p[1]));
    if (!prev || prev->size() != 32) return std::nullopt;
    for (size_t i = 0; i < 32; ++i) job.prevHash[i] = (*prev)[i / 4 * 4 + 3 - i % 4];
    auto c1 = hexBytes(textOf(p[2]));
    if (!c1) return std::nullopt;
    auto c2 = hexBytes(textOf(p[3]));
    if (!c2) return std::nullopt;
    job.coinb1 = *c1;
    job.coinb2 = *c2;
    if (p[4].is_array()) {
        for (const auto& b : p[4]) {
            auto bytes = hexBytes(textOf(b));
            if (!bytes || bytes->size() != 32) return std::nullopt;
            chain::Hash h;
            std::copy(bytes->begin(), bytes->end(), h.begin());
            job.branches.push_back(h);
        }
    }
    job.version = expectUint32(textOf(p[5]));
    job.nbits = expectUint32(textOf(p[6]));
    job.ntime = expectUint32(textOf(p[7]));
    return job;
}

void checkWork(const mining::Job& job, const uint8_t* data, size_t size) {
    // A share target from anywhere in [0, 2^300), else the job's own bits.
    std::optional<mpz_class> share;
    if (size > 0 && data[0] & 1) {
        mpz_class t;
        mpz_import(t.get_mpz_t(), std::min<size_t>(size, 38), 1, 1, 0, 0, data);
        share = t;
    }
    mpz_class target = mining::chooseTarget(share, job.nbits);
    if (share) {
        FUZZ_CHECK(target == *share, "share target not used");
    } else {
        auto compact = chain::CompactToTarget(job.nbits);
        FUZZ_CHECK(target == (compact.err ? mpz_class(0xFFFF) << 208 : compact.value), "target");
    }
    auto check = mining::TargetCheck::from(target);

    int64_t xn2size = static_cast<int64_t>(size % 33);
    std::vector<uint8_t> xn1(data, data + std::min<size_t>(size, 8));
    auto xn2 = mining::extranonce2(size, static_cast<size_t>(xn2size));
    FUZZ_CHECK(xn2.size() == static_cast<size_t>(xn2size), "extranonce2 size");
    auto coinbase = mining::buildCoinbase(job, xn1, xn2);
    FUZZ_CHECK(coinbase.size() == job.coinb1.size() + xn1.size() + xn2.size() + job.coinb2.size(),
               "coinbase size");
    auto root = mining::merkleRoot(coinbase, job.branches);
    auto header = mining::buildHeader(job, root);
    chain::Hash hash = chain::DoubleSHA256(header);
    FUZZ_CHECK(check.meets(hash) == (chaintest::HashToBig(hash) <= target), "target comparison");
    chain::Hash zero{};
    FUZZ_CHECK(check.meets(zero), "the zero hash meets every target");

    uint64_t threads = 1 + size % 256;
    for (uint64_t k = 0; k < 3; ++k) {
        auto unit = mining::workUnit(size % threads, threads, xn2size, k);
        if (!unit) break;
        FUZZ_CHECK(unit->firstNonce < unit->endNonce && unit->endNonce <= (uint64_t{1} << 32),
                   "nonce range");
        FUZZ_CHECK(unit->firstNonce % chain::sha256::kScanBatch == 0 &&
                       unit->endNonce % chain::sha256::kScanBatch == 0,
                   "nonce alignment");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool examplesChecked = (checkUint32Examples(), true);
    (void)examplesChecked;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> params;
    bool fromArray = false;
    auto parsed = support::json::parse(text);
    if (!parsed.err) {
        auto arr = support::json::decodeArray(parsed.value);
        if (!arr.err) {
            fromArray = true;
            for (auto e : arr.value) params.emplace_back(e);
        }
    }
    if (!fromArray) {
        size_t start = 0;
        while (params.size() < 16 && start <= text.size()) {
            size_t nl = text.find('\n', start);
            if (nl == std::string_view::npos) nl = text.size();
            params.emplace_back(text.substr(start, nl - start));
            start = nl + 1;
        }
    }

    auto job = mining::decodeNotify(params);

    if (fromArray && fuzz::validUtf8(text) && !fuzz::hasSurrogateEscape(text)) {
        std::vector<nlohmann::json> elems;
        for (const auto& p : params) {
            // (nlohmann refuses numbers beyond a double's range; a number
            // reads as the empty text either way.)
            bool overflow = false;
            elems.push_back(
                nlohmann::json::parse(fuzz::withoutOverflow(p, overflow), nullptr, false));
            FUZZ_CHECK(!elems.back().is_discarded(), p);
        }
        auto want = reference(elems);
        FUZZ_CHECK(job.has_value() == want.has_value(), text);
        if (want) {
            FUZZ_CHECK(job->jobID == want->jobID, text);
            FUZZ_CHECK(job->prevHash == want->prevHash, text);
            FUZZ_CHECK(job->coinb1 == want->coinb1 && job->coinb2 == want->coinb2, text);
            FUZZ_CHECK(job->branches == want->branches, text);
            FUZZ_CHECK(job->version == want->version, text);
            FUZZ_CHECK(job->nbits == want->nbits, text);
            FUZZ_CHECK(job->ntime == want->ntime, text);
        }
    }
    if (job) checkWork(*job, data, size);
    return 0;
}
