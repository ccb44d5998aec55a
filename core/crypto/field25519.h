#pragma once
// Arithmetic modulo 2^255 - 19; every operation runs in constant time. The limbs suit the
// machine: five of 51 bits where 128-bit products are cheap, ten of 26 and 25 bits elsewhere.
#include <cstdint>

#include "crypto/wide_multiply.h"

#if NALVEK_HAS_WIDE_MULTIPLY
#include "crypto/field25519_51.h"
#else
#include "crypto/field25519_25.h"
#endif

namespace nalvek::crypto::detail {

// Both forms provide Fe, fe_zero, fe_one, fe_add (no carry: one sum of two results may go into
// any operation), fe_sub, fe_neg, fe_mul, fe_sq, fe_mul_small, fe_cswap and fe_cmov.

// Reads 32 little-endian bytes, ignoring the top bit; values >= p are accepted unreduced.
Fe fe_from_bytes(const uint8_t in[32]);
// Writes the fully reduced value as 32 little-endian bytes.
void fe_to_bytes(uint8_t out[32], const Fe& f);

Fe fe_invert(const Fe& a);
// a^((p-5)/8), the core of square roots.
Fe fe_pow22523(const Fe& a);

// 1 if the reduced value is zero, else 0.
uint64_t fe_is_zero(const Fe& a);
// Low bit of the reduced value (the "sign" of Ed25519 encodings).
uint64_t fe_is_negative(const Fe& a);
// 1 if a == b modulo p, else 0.
uint64_t fe_equal(const Fe& a, const Fe& b);

}  // namespace nalvek::crypto::detail
