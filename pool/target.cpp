// The share target: diff1Target divided by the pool's difficulty, computed
// on the exact rational value of the double so that no rounding creeps in.
#include "pool/target.h"

#include <cmath>

namespace pool {

const mpz_class& diff1Target() {
    static const mpz_class target = mpz_class(0xFFFF) << 208;
    return target;
}

std::optional<mpz_class> targetForDifficulty(double difficulty) {
    if (difficulty <= 0 || !std::isfinite(difficulty)) return std::nullopt;
    // A finite double is exactly p/q with q a power of two.
    mpq_class exact(difficulty);
    exact.canonicalize();
    mpz_class target = diff1Target() * exact.get_den();
    mpz_tdiv_q(target.get_mpz_t(), target.get_mpz_t(), exact.get_num().get_mpz_t());
    return target;
}

}  // namespace pool
