/*
 * Numbers are reduced modulo L with Barrett's method on 64-bit limbs, least significant first.
 * sc_reduce64 loads 64 bytes and sc_muladd builds a product plus an addend; both pass eight limbs
 * to barrett, which writes the 32-byte result. Working limbs are wiped afterwards because they may
 * come from secret scalars.
 */
#include "crypto/scalar25519.h"

#include "crypto/bytes.h"
#include "crypto/endian.h"

namespace nalvek::crypto::detail {
namespace {

using u128 = unsigned __int128;

constexpr uint64_t kL[4] = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};
// floor(2^512 / L), for Barrett reduction.
constexpr uint64_t kMu[5] = {0xed9ce5a30a2c131b, 0x2106215d086329a7, 0xffffffffffffffeb,
                             0xffffffffffffffff, 0xf};

// out[0..na+nb) = a * b.
void mul(uint64_t* out, const uint64_t* a, int na, const uint64_t* b, int nb) {
  for (int i = 0; i < na + nb; ++i) out[i] = 0;
  for (int i = 0; i < na; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < nb; ++j) {
      // This cannot overflow: (2^64-1)^2 + 2*(2^64-1) is exactly 2^128-1.
      u128 t = u128(a[i]) * b[j] + out[i + j] + carry;
      out[i + j] = uint64_t(t);
      carry = uint64_t(t >> 64);
    }
    out[i + nb] = carry;
  }
}

// r (5 limbs) -= L when r >= L, without branching on r.
void subtract_l_if_above(uint64_t r[5]) {
  uint64_t t[5];
  uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    uint64_t li = i < 4 ? kL[i] : 0;
    u128 d = u128(r[i]) - li - borrow;
    t[i] = uint64_t(d);
    borrow = uint64_t(d >> 64) & 1;
  }
  uint64_t keep = 0 - borrow;  // all ones when r < L
  for (int i = 0; i < 5; ++i) r[i] = (r[i] & keep) | (t[i] & ~keep);
}

// out = x mod L for x below 2^512 (8 limbs).
void barrett(uint8_t out[32], const uint64_t x[8]) {
  uint64_t q2[10];
  // Dropping three limbs of x here and five of the product divides by 2^512 in total. The quotient
  // q3 is never too large and at most 2 too small.
  mul(q2, x + 3, 5, kMu, 5);
  const uint64_t* q3 = q2 + 5;
  uint64_t q3l[9];
  mul(q3l, q3, 5, kL, 4);
  uint64_t r[5];
  uint64_t borrow = 0;
  // The true remainder is below 3L and fits five limbs, so higher limbs and the final borrow can
  // be ignored. Two conditional subtractions then bring it below L.
  for (int i = 0; i < 5; ++i) {
    u128 d = u128(x[i]) - q3l[i] - borrow;
    r[i] = uint64_t(d);
    borrow = uint64_t(d >> 64) & 1;
  }
  subtract_l_if_above(r);
  subtract_l_if_above(r);
  for (int i = 0; i < 4; ++i) store_le64(out + 8 * i, r[i]);
  secure_zero(q2, sizeof q2);
  secure_zero(q3l, sizeof q3l);
  secure_zero(r, sizeof r);
}

void load4(uint64_t out[4], const uint8_t in[32]) {
  for (int i = 0; i < 4; ++i) out[i] = load_le64(in + 8 * i);
}

}  // namespace

void sc_reduce64(uint8_t out[32], const uint8_t in[64]) {
  uint64_t x[8];
  for (int i = 0; i < 8; ++i) x[i] = load_le64(in + 8 * i);
  barrett(out, x);
  secure_zero(x, sizeof x);
}

void sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  uint64_t x[4], y[4], z[4], p[8];
  load4(x, a);
  load4(y, b);
  load4(z, c);
  mul(p, x, 4, y, 4);
  // With a and b below 2^255 the product is below 2^510, so adding c leaves no carry out of the
  // eighth limb.
  uint64_t carry = 0;
  for (int i = 0; i < 8; ++i) {
    u128 t = u128(p[i]) + (i < 4 ? z[i] : 0) + carry;
    p[i] = uint64_t(t);
    carry = uint64_t(t >> 64);
  }
  barrett(out, p);
  secure_zero(x, sizeof x);
  secure_zero(y, sizeof y);
  secure_zero(z, sizeof z);
  secure_zero(p, sizeof p);
}

bool sc_is_canonical(const uint8_t s[32]) {
  uint64_t v[4];
  load4(v, s);
  // The highest differing limb decides; s equal to L falls through to false.
  for (int i = 3; i >= 0; --i) {
    if (v[i] != kL[i]) return v[i] < kL[i];
  }
  return false;
}

}  // namespace nalvek::crypto::detail
