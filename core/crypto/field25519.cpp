#include "crypto/field25519.h"

#include "crypto/bytes.h"
#include "crypto/endian.h"

namespace nalvek::crypto::detail {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;

Fe carry(Fe f) {
  uint64_t c;
  c = f.v[0] >> 51; f.v[0] &= kMask51; f.v[1] += c;
  c = f.v[1] >> 51; f.v[1] &= kMask51; f.v[2] += c;
  c = f.v[2] >> 51; f.v[2] &= kMask51; f.v[3] += c;
  c = f.v[3] >> 51; f.v[3] &= kMask51; f.v[4] += c;
  c = f.v[4] >> 51; f.v[4] &= kMask51; f.v[0] += c * 19;
  c = f.v[0] >> 51; f.v[0] &= kMask51; f.v[1] += c;
  return f;
}

Fe reduce_wide(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  Fe r;
  uint64_t c;
  r.v[0] = uint64_t(t0) & kMask51; t1 += uint64_t(t0 >> 51);
  r.v[1] = uint64_t(t1) & kMask51; t2 += uint64_t(t1 >> 51);
  r.v[2] = uint64_t(t2) & kMask51; t3 += uint64_t(t2 >> 51);
  r.v[3] = uint64_t(t3) & kMask51; t4 += uint64_t(t3 >> 51);
  r.v[4] = uint64_t(t4) & kMask51; c = uint64_t(t4 >> 51);
  r.v[0] += c * 19;
  c = r.v[0] >> 51; r.v[0] &= kMask51; r.v[1] += c;
  return r;
}

Fe sq_n(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = fe_sq(a);
  return a;
}

// a^(2^250 - 1) and a^11, shared by inversion and the square-root power.
void pow_chain(const Fe& a, Fe& z11, Fe& z250) {
  Fe z2 = fe_sq(a);
  Fe z9 = fe_mul(sq_n(z2, 2), a);
  z11 = fe_mul(z9, z2);
  Fe z5 = fe_mul(fe_sq(z11), z9);            // 2^5 - 1
  Fe z10 = fe_mul(sq_n(z5, 5), z5);          // 2^10 - 1
  Fe z20 = fe_mul(sq_n(z10, 10), z10);       // 2^20 - 1
  Fe z40 = fe_mul(sq_n(z20, 20), z20);       // 2^40 - 1
  Fe z50 = fe_mul(sq_n(z40, 10), z10);       // 2^50 - 1
  Fe z100 = fe_mul(sq_n(z50, 50), z50);      // 2^100 - 1
  Fe z200 = fe_mul(sq_n(z100, 100), z100);   // 2^200 - 1
  z250 = fe_mul(sq_n(z200, 50), z50);        // 2^250 - 1
}

}  // namespace

Fe fe_from_bytes(const uint8_t in[32]) {
  uint64_t w0 = load_le64(in), w1 = load_le64(in + 8), w2 = load_le64(in + 16), w3 = load_le64(in + 24);
  Fe f;
  f.v[0] = w0 & kMask51;
  f.v[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
  f.v[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
  f.v[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
  f.v[4] = (w3 >> 12) & kMask51;
  return f;
}

void fe_to_bytes(uint8_t out[32], const Fe& a) {
  Fe f = carry(a);
  // f < 2^255 + small; subtract p when f >= p: q is 1 exactly then.
  uint64_t q = (f.v[0] + 19) >> 51;
  q = (f.v[1] + q) >> 51;
  q = (f.v[2] + q) >> 51;
  q = (f.v[3] + q) >> 51;
  q = (f.v[4] + q) >> 51;
  f.v[0] += 19 * q;
  uint64_t c;
  c = f.v[0] >> 51; f.v[0] &= kMask51; f.v[1] += c;
  c = f.v[1] >> 51; f.v[1] &= kMask51; f.v[2] += c;
  c = f.v[2] >> 51; f.v[2] &= kMask51; f.v[3] += c;
  c = f.v[3] >> 51; f.v[3] &= kMask51; f.v[4] += c;
  f.v[4] &= kMask51;
  store_le64(out, f.v[0] | (f.v[1] << 51));
  store_le64(out + 8, (f.v[1] >> 13) | (f.v[2] << 38));
  store_le64(out + 16, (f.v[2] >> 26) | (f.v[3] << 25));
  store_le64(out + 24, (f.v[3] >> 39) | (f.v[4] << 12));
}

Fe fe_add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return carry(r);
}

Fe fe_sub(const Fe& a, const Fe& b) {
  // Adds 4p first so limbs never go negative.
  constexpr uint64_t k0 = 0x1fffffffffffb4, k = 0x1ffffffffffffc;
  Fe r;
  r.v[0] = a.v[0] + k0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + k - b.v[i];
  return carry(r);
}

Fe fe_neg(const Fe& a) { return fe_sub(fe_zero(), a); }

Fe fe_mul(const Fe& a, const Fe& b) {
  const uint64_t* x = a.v;
  const uint64_t* y = b.v;
  uint64_t y1 = y[1] * 19, y2 = y[2] * 19, y3 = y[3] * 19, y4 = y[4] * 19;
  u128 t0 = u128(x[0]) * y[0] + u128(x[1]) * y4 + u128(x[2]) * y3 + u128(x[3]) * y2 + u128(x[4]) * y1;
  u128 t1 = u128(x[0]) * y[1] + u128(x[1]) * y[0] + u128(x[2]) * y4 + u128(x[3]) * y3 + u128(x[4]) * y2;
  u128 t2 = u128(x[0]) * y[2] + u128(x[1]) * y[1] + u128(x[2]) * y[0] + u128(x[3]) * y4 + u128(x[4]) * y3;
  u128 t3 = u128(x[0]) * y[3] + u128(x[1]) * y[2] + u128(x[2]) * y[1] + u128(x[3]) * y[0] + u128(x[4]) * y4;
  u128 t4 = u128(x[0]) * y[4] + u128(x[1]) * y[3] + u128(x[2]) * y[2] + u128(x[3]) * y[1] + u128(x[4]) * y[0];
  return reduce_wide(t0, t1, t2, t3, t4);
}

Fe fe_sq(const Fe& a) {
  const uint64_t* x = a.v;
  uint64_t d0 = x[0] * 2, d1 = x[1] * 2, d3_19 = x[3] * 38, x3_19 = x[3] * 19, x4_19 = x[4] * 19;
  u128 t0 = u128(x[0]) * x[0] + u128(d1) * x4_19 + u128(x[2] * 2) * x3_19;
  u128 t1 = u128(d0) * x[1] + u128(x[2] * 2) * x4_19 + u128(x[3]) * x3_19;
  u128 t2 = u128(d0) * x[2] + u128(x[1]) * x[1] + u128(d3_19) * x[4];
  u128 t3 = u128(d0) * x[3] + u128(d1) * x[2] + u128(x[4]) * x4_19;
  u128 t4 = u128(d0) * x[4] + u128(d1) * x[3] + u128(x[2]) * x[2];
  return reduce_wide(t0, t1, t2, t3, t4);
}

Fe fe_mul_small(const Fe& a, uint32_t b) {
  u128 t[5];
  for (int i = 0; i < 5; ++i) t[i] = u128(a.v[i]) * b;
  return reduce_wide(t[0], t[1], t[2], t[3], t[4]);
}

Fe fe_invert(const Fe& a) {
  Fe z11, z250;
  pow_chain(a, z11, z250);
  return fe_mul(sq_n(z250, 5), z11);  // a^(2^255 - 21) = a^(p - 2)
}

Fe fe_pow22523(const Fe& a) {
  Fe z11, z250;
  pow_chain(a, z11, z250);
  return fe_mul(sq_n(z250, 2), a);  // a^(2^252 - 3)
}

void fe_cswap(Fe& a, Fe& b, uint64_t swap) {
  uint64_t mask = 0 - swap;
  for (int i = 0; i < 5; ++i) {
    uint64_t t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

void fe_cmov(Fe& a, const Fe& b, uint64_t move) {
  uint64_t mask = 0 - move;
  for (int i = 0; i < 5; ++i) a.v[i] ^= mask & (a.v[i] ^ b.v[i]);
}

uint64_t fe_is_zero(const Fe& a) {
  uint8_t s[32];
  fe_to_bytes(s, a);
  uint64_t acc = 0;
  for (uint8_t b : s) acc |= b;
  return ((acc - 1) >> 63) & 1;  // acc < 256, so acc - 1 wraps only for zero
}

uint64_t fe_is_negative(const Fe& a) {
  uint8_t s[32];
  fe_to_bytes(s, a);
  return s[0] & 1;
}

uint64_t fe_equal(const Fe& a, const Fe& b) { return fe_is_zero(fe_sub(a, b)); }

}  // namespace nalvek::crypto::detail
