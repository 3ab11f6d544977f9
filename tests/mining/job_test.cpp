// mining.notify decoding: which notifications are dropped, and what the
// accepted ones decode to.
#include "mining/job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pool/target.h"
#include "support/hex.h"

namespace mining {
namespace {

// Bytes 00 to 1f in counting order, so a byte that lands in the wrong place shows at once.
const std::string kPrev = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kBranchA = std::string(64, 'a');
// Mixes lower and upper case digits, so the valid notification covers both.
const std::string kBranchB = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// Adds the quotes but escapes nothing: callers that want a quote or backslash inside the JSON text
// must write the JSON escape themselves.
std::string q(const std::string& s) {
    return "\"" + s + "\"";
}

// Raw JSON texts of a well-formed notification; tests change one element.
std::vector<std::string> validParams() {
    // The position decides the meaning: 0 job id, 1 previous hash, 2 and 3 the coinbase parts, 4
    // the branch list, 5 version, 6 bits, 7 time, 8 a flag. The tests refer to these indexes by
    // number.
    return {q("job1"),
            q(kPrev),
            q("0102"),
            q("0304"),
            "[" + q(kBranchA) + "," + q(kBranchB) + "]",
            q("20000000"),
            q("1d00ffff"),
            q("5f5e1000"),
            "true"};
}

// The raw text goes in as it is, so a test can put null, a number or a list where a text belongs.
// The index must be below 9, as it is not checked.
std::vector<std::string> with(size_t index, const std::string& raw) {
    auto p = validParams();
    p[index] = raw;
    return p;
}

// Copies the bytes in the order given. The text must be valid hex of at most 64 digits, because a
// longer one would be copied past the end of the array.
chain::Hash hashOf(const std::string& hex) {
    auto bytes = support::hexDecode(hex).value;
    chain::Hash h{};
    std::copy(bytes.begin(), bytes.end(), h.begin());
    return h;
}

TEST(DecodeNotify, ValidNotificationDecodesEveryField) {
    auto job = decodeNotify(validParams());
    // ASSERT rather than EXPECT, since the lines below dereference the result.
    ASSERT_TRUE(job);
    EXPECT_EQ(job->jobID, "job1");
    // Each 4-byte group of the pool's text is reversed.
    EXPECT_EQ(support::hexEncode(job->prevHash),
              "03020100070605040b0a09080f0e0d0c13121110171615141b1a19181f1e1d1c");
    EXPECT_EQ(support::hexEncode(job->coinb1), "0102");
    EXPECT_EQ(support::hexEncode(job->coinb2), "0304");
    ASSERT_EQ(job->branches.size(), 2u);
    EXPECT_EQ(job->branches[0], hashOf(kBranchA));  // kept as given, not reversed
    EXPECT_EQ(job->branches[1], hashOf(kBranchB));
    EXPECT_EQ(job->version, 0x20000000u);
    EXPECT_EQ(job->nbits, 0x1d00ffffu);
    EXPECT_EQ(job->ntime, 0x5f5e1000u);
}

struct DropCase {
    const char* name;
    std::vector<std::string> params;
};

TEST(DecodeNotify, MalformedNotificationsAreDropped) {
    auto seven = validParams();
    // Cuts off the time and the flag; eight elements, ending with the time, are the fewest
    // accepted.
    seven.resize(7);
    // Apart from the short lists, each row spoils one element of a valid notification. Lengths are
    // tried on both sides of 32 bytes: 62 digits are 31 bytes, 66 are 33. One bad branch drops the
    // whole notification instead of being skipped.
    const DropCase cases[] = {
        {"seven params", seven},
        {"no params", {}},
        {"prevhash 62 digits", with(1, q(kPrev.substr(0, 62)))},
        {"prevhash 66 digits", with(1, q(kPrev + "20"))},
        {"prevhash with g", with(1, q("g" + kPrev.substr(1)))},
        {"prevhash empty", with(1, q(""))},
        {"prevhash null", with(1, "null")},
        {"prevhash as number", with(1, "12")},
        {"coinb1 odd", with(2, q("010"))},
        {"coinb2 odd", with(3, q("0"))},
        {"coinb1 not hex", with(2, q("zz"))},
        {"coinb2 with space", with(3, q("01 02"))},
        {"branch too short", with(4, "[" + q(kBranchA.substr(2)) + "]")},
        {"branch too long", with(4, "[" + q(kBranchA + "00") + "]")},
        {"branch not hex", with(4, "[" + q("x" + kBranchA.substr(1)) + "]")},
        {"number among branches", with(4, "[" + q(kBranchA) + ",7]")},
        {"null among branches", with(4, "[" + q(kBranchA) + ",null]")},
        {"empty branch", with(4, "[\"\"]")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decodeNotify(c.params)) << c.name;
    }
}

// Counterpart of the dropped forms. A wrong kind is tolerated for the job id, which becomes empty,
// and for the branch list as a whole, which becomes a list of none; a wrong kind inside the list
// is not.
TEST(DecodeNotify, AcceptedForms) {
    struct Case {
        const char* name;
        std::vector<std::string> params;
        std::string jobID;
        size_t branches;
    };
    auto nine = validParams();
    nine[8] = "false";
    auto eight = validParams();
    eight.resize(8);
    auto eleven = validParams();
    eleven.push_back("{\"x\":1}");
    eleven.push_back("[1,2]");
    const Case cases[] = {
        {"ninth false", nine, "job1", 2},
        {"exactly eight", eight, "job1", 2},
        {"more than nine", eleven, "job1", 2},
        {"branch list empty", with(4, "[]"), "job1", 0},
        {"branch list null", with(4, "null"), "job1", 0},
        {"branch list number", with(4, "5"), "job1", 0},
        {"branch list text", with(4, q(kBranchA)), "job1", 0},
        {"branch list object", with(4, "{\"a\":" + q(kBranchA) + "}"), "job1", 0},
        {"branch list spaced", with(4, "[ " + q(kBranchA) + " ,\n" + q(kBranchB) + " ]"), "job1",
         2},
        {"job id number", with(0, "12"), "", 2},
        {"job id null", with(0, "null"), "", 2},
        {"job id list", with(0, "[\"a\"]"), "", 2},
        {"job id empty", with(0, q("")), "", 2},
        {"job id escapes", with(0, q("a\\\"b\\\\c\\u0041\\n")), "a\"b\\cA\n", 2},
        {"job id surrogate pair", with(0, q("\\ud83d\\ude00")), "\xf0\x9f\x98\x80", 2},
        {"job id lone surrogate", with(0, q("x\\ud800y")), "x\xef\xbf\xbdy", 2},
        {"job id invalid utf-8",
         with(0, q("a\xff"
                   "b")),
         "a\xef\xbf\xbd"
         "b",
         2},
        {"job id valid utf-8", with(0, q("\xc3\xa9")), "\xc3\xa9", 2},
        {"hex given with escapes", with(2, q("\\u0030\\u0031")), "job1", 2},
    };
    for (const auto& c : cases) {
        auto job = decodeNotify(c.params);
        ASSERT_TRUE(job) << c.name;
        EXPECT_EQ(job->jobID, c.jobID) << c.name;
        EXPECT_EQ(job->branches.size(), c.branches) << c.name;
    }
}

TEST(DecodeNotify, EmptyCoinbasePartsAndUpperCaseHex) {
    auto p = validParams();
    p[1] = q("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    p[2] = q("");
    p[3] = "null";  // the wrong kind gives the empty text, which is valid hex
    auto job = decodeNotify(p);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->coinb1.empty());
    EXPECT_TRUE(job->coinb2.empty());
    // The first group 00010203 is reversed to 03020100 and the last, 1c1d1e1f, to 1f1e1d1c, so the
    // array starts with 03 and ends with 1c.
    EXPECT_EQ(job->prevHash[0], 0x03);
    EXPECT_EQ(job->prevHash[31], 0x1c);
}

TEST(DecodeNotify, NumberFieldsUseTheThirtyTwoBitRule) {
    // A malformed version, bits or time never drops the notification.
    auto p = validParams();
    // The x is not a hex digit, so the whole text reads as 0; prefixes are not understood.
    p[5] = q("0x20000000");
    p[6] = "17";  // a JSON number, not a text: empty, so 0
    // Nine significant digits exceed 32 bits, so the value sticks at the maximum.
    p[7] = q("123456789");
    auto job = decodeNotify(p);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->version, 0u);
    EXPECT_EQ(job->nbits, 0u);
    EXPECT_EQ(job->ntime, 0xFFFFFFFFu);
}

// Digits are read from the left and the first problem decides. "12345678g" still fits when it
// meets the g and gives 0, while "123456789g" overflows at the 9 and gives the maximum before the
// g matters. Leading zeros do not count towards the size, so sixteen digits can still fit.
TEST(ParseUint32, Table) {
    const struct {
        const char* text;
        uint32_t want;
    } cases[] = {
        {"ffffffff", 0xFFFFFFFFu},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"0xffffffff", 0},
        {"", 0},
        {"123456789", 0xFFFFFFFFu},
        {"1", 1},
        {"20000000", 0x20000000u},
        {"0000000020000000", 0x20000000u},
        {"aBcD", 0xABCDu},
        {"12345678g", 0},
        {"123456789g", 0xFFFFFFFFu},
        {"g", 0},
        {"-1", 0},
        {"+1", 0},
        {" 1", 0},
        {"1 ", 0},
        {"100000000", 0xFFFFFFFFu},
        {"0fffffffff", 0xFFFFFFFFu},
        {"00000000000000000", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseUint32(c.text), c.want) << '"' << c.text << '"';
    }
}

TEST(ChooseTarget, ShareTargetThenBitsThenDifficultyOne) {
    mpz_class share("12345", 10);
    // The top byte 0x1d is a length of 29 bytes and the mantissa fills the first three, which
    // leaves a shift of 26 bytes, or 208 bits.
    mpz_class bitsTarget = mpz_class(0xffff) << 208;  // 1d00ffff
    EXPECT_EQ(chooseTarget(share, 0x1d00ffff), share);
    // A share target of zero is still a target; only an absent one lets the bits decide.
    EXPECT_EQ(chooseTarget(mpz_class(0), 0x1d00ffff), 0);
    EXPECT_EQ(chooseTarget(std::nullopt, 0x1d00ffff), bitsTarget);
    EXPECT_EQ(chooseTarget(std::nullopt, 0x1b0404cb), mpz_class(0x0404cb) << (8 * (0x1b - 3)));
    // Bits that do not expand (zero, or a bits text like "g1d00ffff" that
    // reads as 0) fall back to difficulty 1.
    EXPECT_EQ(chooseTarget(std::nullopt, 0), pool::diff1Target());
    EXPECT_EQ(chooseTarget(std::nullopt, parseUint32("g1d00ffff")), pool::diff1Target());
}

// Zero exports no bytes at all, and the zeroed array then supplies the right hash. The number must
// be below 2^256, or the export would run past the 32 bytes.
chain::Hash hashFromNumber(const mpz_class& n) {
    chain::Hash h{};
    size_t count = 0;
    mpz_export(h.data(), &count, -1, 1, 0, 0, n.get_mpz_t());  // little-endian
    return h;
}

TEST(TargetCheck, ExactComparisonAtTheEdges) {
    const mpz_class top = (mpz_class(1) << 256) - 1;
    // The targets with low bits set, such as 5 * 2^224 + 7, share their top word with t + 1, so
    // the top word alone cannot settle the comparison. The largest is top - 1, which keeps t + 1
    // within 256 bits.
    const mpz_class targets[] = {
        mpz_class(0),
        mpz_class(1),
        pool::diff1Target(),
        (mpz_class(5) << 224) + 7,
        (mpz_class(0xFFFFFFFFu) << 224) + 12345,
        top - 1,
    };
    for (const mpz_class& t : targets) {
        TargetCheck c = TargetCheck::from(t);
        EXPECT_FALSE(c.everything);
        EXPECT_TRUE(c.meets(hashFromNumber(t))) << t.get_str(16);
        EXPECT_TRUE(c.meets(hashFromNumber(0))) << t.get_str(16);
        EXPECT_FALSE(c.meets(hashFromNumber(t + 1))) << t.get_str(16);
        // mpz_export ignores the sign, so for a zero target t - 1 would turn into the hash 1.
        if (t > 0) {
            EXPECT_TRUE(c.meets(hashFromNumber(t - 1))) << t.get_str(16);
        }
        // hiLimit is the top 32 bits of the target: a hash whose top word is larger cannot meet
        // it.
        mpz_class hi = t >> 224;
        EXPECT_EQ(c.hiLimit, hi.get_ui()) << t.get_str(16);
    }
    EXPECT_FALSE(TargetCheck::from(0).meets(hashFromNumber(1)));
    // Here only the highest bit of the last hash byte is set, so the lower words are all zero and
    // the top word has to reject it.
    EXPECT_FALSE(TargetCheck::from(0).meets(hashFromNumber(mpz_class(1) << 255)));
    EXPECT_EQ(TargetCheck::from(pool::diff1Target()).hiLimit, 0u);
    EXPECT_EQ(TargetCheck::from((mpz_class(5) << 224) + 7).hiLimit, 5u);

    // At or above 2^256 - 1 every hash meets, whatever its value.
    for (const mpz_class& t :
         {mpz_class(top), mpz_class(top + 1), mpz_class(mpz_class(1) << 300)}) {
        TargetCheck c = TargetCheck::from(t);
        EXPECT_TRUE(c.everything);
        EXPECT_EQ(c.hiLimit, 0xFFFFFFFFu);
        EXPECT_TRUE(c.meets(hashFromNumber(top)));
    }
}

TEST(TargetCheck, AgreesWithBigIntegerComparison) {
    gmp_randclass rng(gmp_randinit_default);
    // A fixed seed repeats the same 2000 pairs on each run, so a failure can be reproduced.
    rng.seed(42);
    for (int i = 0; i < 2000; ++i) {
        mpz_class t = rng.get_z_bits(256);
        // Hashes close to the target in their top words, so that every word
        // of the comparison gets exercised.
        mpz_class h = t ^ (mpz_class(rng.get_z_bits(32)) << (32 * (i % 8)));
        // Keeps the value within the 32 bytes that hashFromNumber can fill.
        if (h >= (mpz_class(1) << 256)) h = t;
        EXPECT_EQ(TargetCheck::from(t).meets(hashFromNumber(h)), h <= t)
            << t.get_str(16) << " " << h.get_str(16);
    }
}

}  // namespace
}  // namespace mining
