#pragma once
// Arithmetic modulo 2^255 - 19 in ten signed limbs of alternately 26 and 25 bits (limb i weighs
// 2^ceil(25.5 i)), with 32 x 32 -> 64-bit products: the form for 32-bit targets such as wasm32.
// Included by field25519.h only.
#include <cstdint>

namespace nalvek::crypto::detail {

struct Fe {
  int32_t v[10];
};

inline constexpr Fe fe_zero() { return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}; }
inline constexpr Fe fe_one() { return {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}}; }

// Brings 64-bit limb sums back to 26/25 bits (|limb| <= 2^25 or 2^24 and a little): carries
// rounded to the nearest, the one out of the top limb folded back times 19.
inline Fe fe_carry_wide(int64_t h[10]) {
  constexpr int64_t k26 = int64_t(1) << 26, k25 = int64_t(1) << 25;
  int64_t c;
  c = (h[0] + (k26 >> 1)) >> 26; h[1] += c; h[0] -= c * k26;
  c = (h[4] + (k26 >> 1)) >> 26; h[5] += c; h[4] -= c * k26;
  c = (h[1] + (k25 >> 1)) >> 25; h[2] += c; h[1] -= c * k25;
  c = (h[5] + (k25 >> 1)) >> 25; h[6] += c; h[5] -= c * k25;
  c = (h[2] + (k26 >> 1)) >> 26; h[3] += c; h[2] -= c * k26;
  c = (h[6] + (k26 >> 1)) >> 26; h[7] += c; h[6] -= c * k26;
  c = (h[3] + (k25 >> 1)) >> 25; h[4] += c; h[3] -= c * k25;
  c = (h[7] + (k25 >> 1)) >> 25; h[8] += c; h[7] -= c * k25;
  c = (h[4] + (k26 >> 1)) >> 26; h[5] += c; h[4] -= c * k26;
  c = (h[8] + (k26 >> 1)) >> 26; h[9] += c; h[8] -= c * k26;
  c = (h[9] + (k25 >> 1)) >> 25; h[0] += c * 19; h[9] -= c * k25;
  c = (h[0] + (k26 >> 1)) >> 26; h[1] += c; h[0] -= c * k26;
  Fe r;
  for (int i = 0; i < 10; ++i) r.v[i] = int32_t(h[i]);
  return r;
}

inline Fe fe_carry(const Fe& f) {
  int64_t h[10];
  for (int i = 0; i < 10; ++i) h[i] = f.v[i];
  return fe_carry_wide(h);
}

// Without a carry: a sum of two carried values is fine as input to every operation here.
inline Fe fe_add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 10; ++i) r.v[i] = a.v[i] + b.v[i];
  return r;
}

inline Fe fe_sub(const Fe& a, const Fe& b) {
  int64_t h[10];
  for (int i = 0; i < 10; ++i) h[i] = int64_t(a.v[i]) - b.v[i];
  return fe_carry_wide(h);
}

inline Fe fe_neg(const Fe& a) { return fe_sub(fe_zero(), a); }

inline int64_t fe_product(int32_t a, int32_t b) { return int64_t(a) * b; }

// Schoolbook: limb i times limb j lands in limb i + j, doubled when both are odd (their weights
// round down twice), times 19 when it wraps past 2^255.
inline Fe fe_mul(const Fe& f, const Fe& g) {
  const int32_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4], f5 = f.v[5], f6 = f.v[6],
                f7 = f.v[7], f8 = f.v[8], f9 = f.v[9];
  const int32_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4], g5 = g.v[5], g6 = g.v[6],
                g7 = g.v[7], g8 = g.v[8], g9 = g.v[9];
  const int32_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4, g5_19 = 19 * g5,
                g6_19 = 19 * g6, g7_19 = 19 * g7, g8_19 = 19 * g8, g9_19 = 19 * g9;
  const int32_t f1_2 = 2 * f1, f3_2 = 2 * f3, f5_2 = 2 * f5, f7_2 = 2 * f7, f9_2 = 2 * f9;
  auto m = fe_product;
  int64_t h[10];
  h[0] = m(f0, g0) + m(f1_2, g9_19) + m(f2, g8_19) + m(f3_2, g7_19) + m(f4, g6_19) + m(f5_2, g5_19) +
         m(f6, g4_19) + m(f7_2, g3_19) + m(f8, g2_19) + m(f9_2, g1_19);
  h[1] = m(f0, g1) + m(f1, g0) + m(f2, g9_19) + m(f3, g8_19) + m(f4, g7_19) + m(f5, g6_19) + m(f6, g5_19) +
         m(f7, g4_19) + m(f8, g3_19) + m(f9, g2_19);
  h[2] = m(f0, g2) + m(f1_2, g1) + m(f2, g0) + m(f3_2, g9_19) + m(f4, g8_19) + m(f5_2, g7_19) + m(f6, g6_19) +
         m(f7_2, g5_19) + m(f8, g4_19) + m(f9_2, g3_19);
  h[3] = m(f0, g3) + m(f1, g2) + m(f2, g1) + m(f3, g0) + m(f4, g9_19) + m(f5, g8_19) + m(f6, g7_19) +
         m(f7, g6_19) + m(f8, g5_19) + m(f9, g4_19);
  h[4] = m(f0, g4) + m(f1_2, g3) + m(f2, g2) + m(f3_2, g1) + m(f4, g0) + m(f5_2, g9_19) + m(f6, g8_19) +
         m(f7_2, g7_19) + m(f8, g6_19) + m(f9_2, g5_19);
  h[5] = m(f0, g5) + m(f1, g4) + m(f2, g3) + m(f3, g2) + m(f4, g1) + m(f5, g0) + m(f6, g9_19) + m(f7, g8_19) +
         m(f8, g7_19) + m(f9, g6_19);
  h[6] = m(f0, g6) + m(f1_2, g5) + m(f2, g4) + m(f3_2, g3) + m(f4, g2) + m(f5_2, g1) + m(f6, g0) +
         m(f7_2, g9_19) + m(f8, g8_19) + m(f9_2, g7_19);
  h[7] = m(f0, g7) + m(f1, g6) + m(f2, g5) + m(f3, g4) + m(f4, g3) + m(f5, g2) + m(f6, g1) + m(f7, g0) +
         m(f8, g9_19) + m(f9, g8_19);
  h[8] = m(f0, g8) + m(f1_2, g7) + m(f2, g6) + m(f3_2, g5) + m(f4, g4) + m(f5_2, g3) + m(f6, g2) + m(f7_2, g1) +
         m(f8, g0) + m(f9_2, g9_19);
  h[9] = m(f0, g9) + m(f1, g8) + m(f2, g7) + m(f3, g6) + m(f4, g5) + m(f5, g4) + m(f6, g3) + m(f7, g2) +
         m(f8, g1) + m(f9, g0);
  return fe_carry_wide(h);
}

inline Fe fe_sq(const Fe& f) {
  const int32_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4], f5 = f.v[5], f6 = f.v[6],
                f7 = f.v[7], f8 = f.v[8], f9 = f.v[9];
  const int32_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3, f4_2 = 2 * f4, f5_2 = 2 * f5,
                f6_2 = 2 * f6, f7_2 = 2 * f7, f8_2 = 2 * f8, f9_2 = 2 * f9;
  const int32_t f5_19 = 19 * f5, f6_19 = 19 * f6, f7_19 = 19 * f7, f8_19 = 19 * f8, f9_19 = 19 * f9;
  const int32_t f7_38 = 38 * f7, f9_38 = 38 * f9;
  auto m = fe_product;
  int64_t h[10];
  h[0] = m(f0, f0) + m(f1_2, f9_38) + m(f2_2, f8_19) + m(f3_2, f7_38) + m(f4_2, f6_19) + m(f5_2, f5_19);
  h[1] = m(f0_2, f1) + m(f2_2, f9_19) + m(f3_2, f8_19) + m(f4_2, f7_19) + m(f5_2, f6_19);
  h[2] = m(f0_2, f2) + m(f1_2, f1) + m(f3_2, f9_38) + m(f4_2, f8_19) + m(f5_2, f7_38) + m(f6, f6_19);
  h[3] = m(f0_2, f3) + m(f1_2, f2) + m(f4_2, f9_19) + m(f5_2, f8_19) + m(f6_2, f7_19);
  h[4] = m(f0_2, f4) + m(f1_2, f3_2) + m(f2, f2) + m(f5_2, f9_38) + m(f6_2, f8_19) + m(f7_2, f7_19);
  h[5] = m(f0_2, f5) + m(f1_2, f4) + m(f2_2, f3) + m(f6_2, f9_19) + m(f7_2, f8_19);
  h[6] = m(f0_2, f6) + m(f1_2, f5_2) + m(f2_2, f4) + m(f3_2, f3) + m(f7_2, f9_38) + m(f8, f8_19);
  h[7] = m(f0_2, f7) + m(f1_2, f6) + m(f2_2, f5) + m(f3_2, f4) + m(f8_2, f9_19);
  h[8] = m(f0_2, f8) + m(f1_2, f7_2) + m(f2_2, f6) + m(f3_2, f5_2) + m(f4, f4) + m(f9_2, f9_19);
  h[9] = m(f0_2, f9) + m(f1_2, f8) + m(f2_2, f7) + m(f3_2, f6) + m(f4_2, f5);
  return fe_carry_wide(h);
}

inline Fe fe_mul_small(const Fe& a, uint32_t b) {
  int64_t h[10];
  for (int i = 0; i < 10; ++i) h[i] = int64_t(a.v[i]) * int64_t(b);
  return fe_carry_wide(h);
}

// Swaps a and b when swap is 1 (swap must be 0 or 1).
inline void fe_cswap(Fe& a, Fe& b, uint64_t swap) {
  int32_t mask = -int32_t(swap);
  for (int i = 0; i < 10; ++i) {
    int32_t t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// Sets a to b when move is 1 (move must be 0 or 1).
inline void fe_cmov(Fe& a, const Fe& b, uint64_t move) {
  int32_t mask = -int32_t(move);
  for (int i = 0; i < 10; ++i) a.v[i] ^= mask & (a.v[i] ^ b.v[i]);
}

}  // namespace nalvek::crypto::detail
