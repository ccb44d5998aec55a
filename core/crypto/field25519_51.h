#pragma once
// Arithmetic modulo 2^255 - 19 in five 51-bit limbs with 128-bit products (64-bit hosts).
// Included by field25519.h only.
#include <cstdint>

namespace nalvek::crypto::detail {

struct Fe {
  uint64_t v[5];
};

inline constexpr Fe fe_zero() { return {{0, 0, 0, 0, 0}}; }
inline constexpr Fe fe_one() { return {{1, 0, 0, 0, 0}}; }

using u128 = unsigned __int128;
inline constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;

// Small operations live here so they inline into the curve code.
inline Fe fe_carry(Fe f) {
  uint64_t c;
  c = f.v[0] >> 51; f.v[0] &= kMask51; f.v[1] += c;
  c = f.v[1] >> 51; f.v[1] &= kMask51; f.v[2] += c;
  c = f.v[2] >> 51; f.v[2] &= kMask51; f.v[3] += c;
  c = f.v[3] >> 51; f.v[3] &= kMask51; f.v[4] += c;
  c = f.v[4] >> 51; f.v[4] &= kMask51; f.v[0] += c * 19;
  c = f.v[0] >> 51; f.v[0] &= kMask51; f.v[1] += c;
  return f;
}

inline Fe fe_reduce_wide(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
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

// Without a carry: limbs of up to 53 bits are fine as input to every operation here.
inline Fe fe_add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return r;
}

inline Fe fe_sub(const Fe& a, const Fe& b) {
  // Adds 4p first so limbs never go negative.
  constexpr uint64_t k0 = 0x1fffffffffffb4, k = 0x1ffffffffffffc;
  Fe r;
  r.v[0] = a.v[0] + k0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + k - b.v[i];
  return fe_carry(r);
}

inline Fe fe_neg(const Fe& a) { return fe_sub(fe_zero(), a); }

inline Fe fe_mul(const Fe& a, const Fe& b) {
  const uint64_t* x = a.v;
  const uint64_t* y = b.v;
  uint64_t y1 = y[1] * 19, y2 = y[2] * 19, y3 = y[3] * 19, y4 = y[4] * 19;
  u128 t0 = u128(x[0]) * y[0] + u128(x[1]) * y4 + u128(x[2]) * y3 + u128(x[3]) * y2 + u128(x[4]) * y1;
  u128 t1 = u128(x[0]) * y[1] + u128(x[1]) * y[0] + u128(x[2]) * y4 + u128(x[3]) * y3 + u128(x[4]) * y2;
  u128 t2 = u128(x[0]) * y[2] + u128(x[1]) * y[1] + u128(x[2]) * y[0] + u128(x[3]) * y4 + u128(x[4]) * y3;
  u128 t3 = u128(x[0]) * y[3] + u128(x[1]) * y[2] + u128(x[2]) * y[1] + u128(x[3]) * y[0] + u128(x[4]) * y4;
  u128 t4 = u128(x[0]) * y[4] + u128(x[1]) * y[3] + u128(x[2]) * y[2] + u128(x[3]) * y[1] + u128(x[4]) * y[0];
  return fe_reduce_wide(t0, t1, t2, t3, t4);
}

inline Fe fe_sq(const Fe& a) {
  const uint64_t* x = a.v;
  uint64_t d0 = x[0] * 2, d1 = x[1] * 2, d3_19 = x[3] * 38, x3_19 = x[3] * 19, x4_19 = x[4] * 19;
  u128 t0 = u128(x[0]) * x[0] + u128(d1) * x4_19 + u128(x[2] * 2) * x3_19;
  u128 t1 = u128(d0) * x[1] + u128(x[2] * 2) * x4_19 + u128(x[3]) * x3_19;
  u128 t2 = u128(d0) * x[2] + u128(x[1]) * x[1] + u128(d3_19) * x[4];
  u128 t3 = u128(d0) * x[3] + u128(d1) * x[2] + u128(x[4]) * x4_19;
  u128 t4 = u128(d0) * x[4] + u128(d1) * x[3] + u128(x[2]) * x[2];
  return fe_reduce_wide(t0, t1, t2, t3, t4);
}

inline Fe fe_mul_small(const Fe& a, uint32_t b) {
  u128 t[5];
  for (int i = 0; i < 5; ++i) t[i] = u128(a.v[i]) * b;
  return fe_reduce_wide(t[0], t[1], t[2], t[3], t[4]);
}

// Swaps a and b when swap is 1 (swap must be 0 or 1).
inline void fe_cswap(Fe& a, Fe& b, uint64_t swap) {
  uint64_t mask = 0 - swap;
  for (int i = 0; i < 5; ++i) {
    uint64_t t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// Sets a to b when move is 1 (move must be 0 or 1).
inline void fe_cmov(Fe& a, const Fe& b, uint64_t move) {
  uint64_t mask = 0 - move;
  for (int i = 0; i < 5; ++i) a.v[i] ^= mask & (a.v[i] ^ b.v[i]);
}

}  // namespace nalvek::crypto::detail
