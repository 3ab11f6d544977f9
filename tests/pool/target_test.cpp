/*
 * Checks how a client turns a difficulty into a share target: the difficulty-1 target divided by
 * the difficulty, rounded down to a whole number. A new client has no target; setDifficulty stores
 * one or leaves things as they are, and shareTarget hands back an optional copy. Targets are
 * compared as 64 hex digits or directly as big integers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "pool/client.h"
#include "pool/target.h"
#include "tests/pool/client_pair.h"

namespace {

using pooltest::newClient;

// Pads to 64 digits, so zero becomes 64 zeros. A longer number comes back whole, and the size test
// keeps the unsigned subtraction from wrapping.
std::string hex64(const mpz_class& v) {
    std::string s = v.get_str(16);
    return std::string(s.size() < 64 ? 64 - s.size() : 0, '0') + s;
}

TEST(ShareTarget, Diff1IsTheCompactOne) {
    EXPECT_EQ(hex64(pool::diff1Target()),
              "00000000ffff0000000000000000000000000000000000000000000000000000");
}

TEST(ShareTarget, DifficultyGivesExactFlooredTarget) {
    struct Case {
        double difficulty;
        std::string target;
    };
    // The divisor is the exact binary value of the double: 0.1 is stored slightly above one tenth,
    // so its target falls just below ten times the first one. 0xFFFF * 2^208 equals the
    // difficulty-1 target and gives 1; twice that gives one half, floored to 0, which is still a
    // target and not nullopt.
    const Case cases[] = {
        {1, "00000000ffff0000000000000000000000000000000000000000000000000000"},
        {2, "000000007fff8000000000000000000000000000000000000000000000000000"},
        {3, "0000000055550000000000000000000000000000000000000000000000000000"},
        {0.5, "00000001fffe0000000000000000000000000000000000000000000000000000"},
        {65536, "000000000000ffff000000000000000000000000000000000000000000000000"},
        {1000, "00000000004188f5c28f5c28f5c28f5c28f5c28f5c28f5c28f5c28f5c28f5c28"},
        {0.1, "00000009fff5ffffffffd80028000000009fff5ffffffffd80028000000009ff"},
        {std::ldexp(0xFFFF, 208),
         "0000000000000000000000000000000000000000000000000000000000000001"},
        {std::ldexp(0xFFFF, 209),
         "0000000000000000000000000000000000000000000000000000000000000000"},
        {std::numeric_limits<double>::max(),
         "0000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        auto client = newClient();
        client->setDifficulty(c.difficulty);
        auto t = client->shareTarget();
        ASSERT_TRUE(t.has_value()) << c.difficulty;
        EXPECT_EQ(hex64(*t), c.target) << c.difficulty;
    }
    // Far beyond 256 bits is stored unbounded.
    auto client = newClient();
    // Dividing by 2^-33 shifts 0xFFFF left by 208 + 33 = 241 bits, a 257-bit number. denorm_min is
    // 2^-1074, hence the second shift.
    client->setDifficulty(std::ldexp(1.0, -33));
    EXPECT_EQ(*client->shareTarget(), mpz_class(0xFFFF) << 241);
    client->setDifficulty(std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(*client->shareTarget(), mpz_class(0xFFFF) << (208 + 1074));
}

TEST(ShareTarget, IgnoredDifficultiesLeaveTheTargetAlone) {
    // NaN needs its own entry, because a plain test for d <= 0 is false for it.
    const double ignored[] = {0.0,
                              -0.0,
                              -1.0,
                              -std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    auto fresh = newClient();
    for (double d : ignored) fresh->setDifficulty(d);
    EXPECT_FALSE(fresh->shareTarget().has_value());

    auto set = newClient();
    set->setDifficulty(2);
    for (double d : ignored) set->setDifficulty(d);
    EXPECT_EQ(*set->shareTarget(), pool::diff1Target() / 2);
}

TEST(ShareTarget, LaterDifficultyReplacesAndCopiesArePrivate) {
    auto client = newClient();
    client->setDifficulty(1);
    auto first = client->shareTarget();
    client->setDifficulty(65536);
    EXPECT_EQ(*first, pool::diff1Target());
    auto second = client->shareTarget();
    EXPECT_EQ(*second, pool::diff1Target() >> 16);
    *second += 12345;
    // Editing second must change neither the client's target nor the difficulty-1 target.
    EXPECT_EQ(*client->shareTarget(), pool::diff1Target() >> 16);
    EXPECT_EQ(hex64(pool::diff1Target()),
              "00000000ffff0000000000000000000000000000000000000000000000000000");
}

}  // namespace
