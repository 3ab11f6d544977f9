// Base58 decoding with the Bitcoin alphabet.
#include "chain/base58.h"

#include <gmpxx.h>

#include <string>

#include "support/text.h"

namespace chain {
namespace {

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// GMP's own digits for bases above 36: 0-9, A-Z, a-z.
constexpr std::string_view kGmpDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

support::Result<std::vector<uint8_t>> Base58Decode(std::string_view text) {
    // Every character is translated into GMP's digit for the same value, so
    // that the conversion itself runs in GMP's subquadratic string reader:
    // the text comes from the command line and may be long.
    std::string digits;
    digits.reserve(text.size());
    // Every valid character is a single ASCII byte, so the first byte that
    // is not in the alphabet starts the first bad character.
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const size_t value = kAlphabet.find(text[pos]);
        if (value == std::string_view::npos) {
            const support::Utf8Char bad =
                support::decodeUtf8(text, pos, support::BadUtf8::maximalSubpart);
            return {{},
                    support::Error("invalid base58 character " + support::quoteChar(bad.value))};
        }
        digits += kGmpDigits[value];
    }

    size_t leadingZeros = 0;
    while (leadingZeros < text.size() && text[leadingZeros] == '1') ++leadingZeros;

    std::vector<uint8_t> out(leadingZeros, 0);
    if (leadingZeros == text.size()) return {std::move(out), {}};

    mpz_class number;
    number.set_str(digits, 58);
    const size_t length = (mpz_sizeinbase(number.get_mpz_t(), 2) + 7) / 8;
    out.resize(leadingZeros + length);
    // The number is non-zero here (some digit after the leading ones is not
    // "1"), so it fills exactly `length` bytes.
    mpz_export(out.data() + leadingZeros, nullptr, 1, 1, 0, 0, number.get_mpz_t());
    return {std::move(out), {}};
}

}  // namespace chain
