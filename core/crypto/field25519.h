#pragma once
// Arithmetic modulo 2^255 - 19 in five 51-bit limbs; every operation runs in constant time.
#include <cstdint>

namespace nalvek::crypto::detail {

struct Fe {
  uint64_t v[5];
};

inline constexpr Fe fe_zero() { return {{0, 0, 0, 0, 0}}; }
inline constexpr Fe fe_one() { return {{1, 0, 0, 0, 0}}; }

// Reads 32 little-endian bytes, ignoring the top bit; values >= p are accepted unreduced.
Fe fe_from_bytes(const uint8_t in[32]);
// Writes the fully reduced value as 32 little-endian bytes.
void fe_to_bytes(uint8_t out[32], const Fe& f);

Fe fe_add(const Fe& a, const Fe& b);
Fe fe_sub(const Fe& a, const Fe& b);
Fe fe_neg(const Fe& a);
Fe fe_mul(const Fe& a, const Fe& b);
Fe fe_sq(const Fe& a);
Fe fe_mul_small(const Fe& a, uint32_t b);
Fe fe_invert(const Fe& a);
// a^((p-5)/8), the core of square roots.
Fe fe_pow22523(const Fe& a);

// Swaps a and b when swap is 1 (swap must be 0 or 1).
void fe_cswap(Fe& a, Fe& b, uint64_t swap);
// Sets a to b when move is 1 (move must be 0 or 1).
void fe_cmov(Fe& a, const Fe& b, uint64_t move);
// 1 if the reduced value is zero, else 0.
uint64_t fe_is_zero(const Fe& a);
// Low bit of the reduced value (the "sign" of Ed25519 encodings).
uint64_t fe_is_negative(const Fe& a);
// 1 if a == b modulo p, else 0.
uint64_t fe_equal(const Fe& a, const Fe& b);

}  // namespace nalvek::crypto::detail
