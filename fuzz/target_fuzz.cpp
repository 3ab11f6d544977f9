// Targets: CompactToTarget for any 32-bit value against the expansion done
// here by hand, and setDifficulty for any double against floor(diff1 / d)
// computed from the double's binary parts, on a real connection record.
#include <gmpxx.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "chain/compact.h"
#include "fuzz/common.h"
#include "pool/client.h"
#include "pool/target.h"

namespace {

void checkCompact(uint32_t c) {
    auto got = chain::CompactToTarget(c);
    uint32_t mantissa = c & 0x007FFFFF;
    uint32_t exponent = c >> 24;
    std::string hex = std::to_string(c);
    if (mantissa == 0 || (c & 0x00800000)) {
        FUZZ_CHECK(got.err && got.err.message() == "invalid compact bits", hex);
        return;
    }
    mpz_class want = mantissa;
    if (exponent <= 3)
        want >>= 8 * (3 - exponent);
    else
        want <<= 8 * (exponent - 3);
    if (want == 0 || mpz_sizeinbase(want.get_mpz_t(), 2) > 256) {
        FUZZ_CHECK(got.err && got.err.message() == "target out of range", hex);
        return;
    }
    FUZZ_CHECK(!got.err && got.value == want, hex);
}

std::shared_ptr<pool::Client> newClient() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) fuzz::fail("socketpair");
    ::close(sv[1]);
    return std::make_shared<pool::Client>(support::Socket(sv[0]), "R", 1);
}

void checkDifficulty(pool::Client& client, double d, const std::optional<mpz_class>& before) {
    client.setDifficulty(d);
    auto after = client.shareTarget();
    std::string what = std::to_string(d);
    if (!(d > 0) || !std::isfinite(d)) {
        FUZZ_CHECK(after.has_value() == before.has_value(), what);
        if (after) FUZZ_CHECK(*after == *before, what);
        return;
    }
    // d = m * 2^e with m an integer below 2^53.
    int e = 0;
    double frac = std::frexp(d, &e);
    auto m = static_cast<uint64_t>(std::ldexp(frac, 53));
    e -= 53;
    mpz_class num = mpz_class(0xFFFF) << 208, den = mpz_class(static_cast<unsigned long>(m));
    if (e < 0)
        num <<= static_cast<unsigned>(-e);
    else
        den <<= static_cast<unsigned>(e);
    mpz_class want;
    mpz_fdiv_q(want.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
    FUZZ_CHECK(after && *after == want, what);
    // The copy is private.
    *after += 1;
    FUZZ_CHECK(*client.shareTarget() == want, what);
}

}  // namespace

// GMP's code keeps no frame pointers, so the address sanitizer's fast
// unwinder, walking up from an allocation inside GMP, follows whatever GMP
// left in the frame register and records a different stack for almost
// every allocation. Its stack store keeps each one for good: about 250
// bytes a run, past the 2 GiB limit after some 7 million runs. Two frames
// of an allocation's stack keep the store bounded; a fault's own stack is
// still unwound in full.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=2";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
        uint32_t c;
        std::memcpy(&c, data + i, 4);
        checkCompact(c);
    }
    // Each 8 bytes as a double, applied in turn to one record (a record is
    // costly to make: it holds the 1 MiB line buffer).
    static std::shared_ptr<pool::Client> fresh = newClient();
    for (size_t i = 0; i + 8 <= size && i < 256; i += 8) {
        double d;
        std::memcpy(&d, data + i, 8);
        checkDifficulty(*fresh, d, fresh->shareTarget());
    }
    return 0;
}
