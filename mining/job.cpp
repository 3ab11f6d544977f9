// Decoding of mining.notify parameters into a Job, and the per-job target
// check. A malformed notification must leave no trace, so decodeNotify does
// all of its work before anything outside it changes.
#include "mining/job.h"

#include <algorithm>

#include "chain/compact.h"
#include "pool/target.h"
#include "support/hex.h"
#include "support/json.h"

namespace mining {
namespace {

// A JSON string's text; null or any other kind of value gives "".
std::string decodeText(std::string_view raw) {
    auto r = support::json::decodeString(raw);
    return r.err ? std::string() : std::move(r.value);
}

// A JSON list of strings; null or any other kind gives no texts, and an
// element that is not a string gives "" in its place.
std::vector<std::string> decodeTextList(std::string_view raw) {
    std::vector<std::string> out;
    auto list = support::json::decodeArray(raw);
    if (list.err) return out;
    out.reserve(list.value.size());
    for (std::string_view element : list.value) out.push_back(decodeText(element));
    return out;
}

bool is32Bytes(const support::Result<std::vector<uint8_t>>& r) {
    return r.err.ok() && r.value.size() == 32;
}

chain::Hash toHash(const std::vector<uint8_t>& bytes) {
    chain::Hash h{};
    std::copy(bytes.begin(), bytes.end(), h.begin());
    return h;
}

}  // namespace

uint32_t parseUint32(std::string_view text) {
    uint64_t v = 0;
    for (char c : text) {
        int d = support::hexDigitValue(c);
        if (d < 0) return 0;
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

std::optional<Job> decodeNotify(const std::vector<std::string>& params) {
    if (params.size() < 8) return std::nullopt;

    // Each element on its own; a value of the wrong kind is simply empty.
    std::string text[8];
    for (size_t i : {0, 1, 2, 3, 5, 6, 7}) text[i] = decodeText(params[i]);
    std::vector<std::string> branchTexts = decodeTextList(params[4]);

    Job job;
    job.jobID = std::move(text[0]);

    auto prev = support::hexDecode(text[1]);
    if (!is32Bytes(prev)) return std::nullopt;
    // The pool sends the hash as eight 32-bit words, each byte-swapped.
    for (size_t k = 0; k < 32; k += 4) {
        for (size_t j = 0; j < 4; ++j) job.prevHash[k + j] = prev.value[k + 3 - j];
    }

    auto c1 = support::hexDecode(text[2]);
    if (c1.err) return std::nullopt;
    auto c2 = support::hexDecode(text[3]);
    if (c2.err) return std::nullopt;
    job.coinb1 = std::move(c1.value);
    job.coinb2 = std::move(c2.value);

    job.branches.reserve(branchTexts.size());
    for (const std::string& b : branchTexts) {
        auto bytes = support::hexDecode(b);
        if (!is32Bytes(bytes)) return std::nullopt;
        job.branches.push_back(toHash(bytes.value));
    }

    job.version = parseUint32(text[5]);
    job.nbits = parseUint32(text[6]);
    job.ntime = parseUint32(text[7]);
    return job;
}

mpz_class chooseTarget(const std::optional<mpz_class>& shareTarget, uint32_t nbits) {
    if (shareTarget) return *shareTarget;
    auto compact = chain::CompactToTarget(nbits);
    if (compact.err.ok()) return compact.value;
    return pool::diff1Target();
}

TargetCheck TargetCheck::from(const mpz_class& target) {
    TargetCheck t;
    static const mpz_class allOnes = (mpz_class(1) << 256) - 1;
    if (target >= allOnes) {
        t.everything = true;
        t.words.fill(0xFFFFFFFFu);
        t.hiLimit = 0xFFFFFFFFu;
        return t;
    }
    if (sgn(target) <= 0) return t;  // only the all-zero hash meets 0
    std::array<uint8_t, 32> be{};
    const size_t bytes = (mpz_sizeinbase(target.get_mpz_t(), 2) + 7) / 8;  // 1..32 here
    size_t count = 0;
    // Right-aligned big-endian bytes: leading zero bytes stay zero.
    mpz_export(be.data() + (32 - bytes), &count, 1, 1, 1, 0, target.get_mpz_t());
    for (size_t w = 0; w < 8; ++w) {
        t.words[w] = static_cast<uint32_t>(be[4 * w]) << 24 |
                     static_cast<uint32_t>(be[4 * w + 1]) << 16 |
                     static_cast<uint32_t>(be[4 * w + 2]) << 8 | be[4 * w + 3];
    }
    t.hiLimit = t.words[0];
    return t;
}

bool TargetCheck::meets(const chain::Hash& hash) const {
    if (everything) return true;
    // Word w (most significant first) of the little-endian number is made of
    // hash bytes 31-4w down to 28-4w.
    for (size_t w = 0; w < 8; ++w) {
        const uint8_t* p = hash.data() + 28 - 4 * w;
        uint32_t v = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                     static_cast<uint32_t>(p[1]) << 8 | p[0];
        if (v != words[w]) return v < words[w];
    }
    return true;
}

}  // namespace mining
