#pragma once
// The rounds of the bitsliced AES, written once over the plane type: 128-bit planes carry eight
// blocks, 256-bit planes (AVX2) sixteen, as two independent 128-bit halves. Included only by
// aes_bitsliced.cpp and aes_bitsliced_avx2.cpp: everything here has internal linkage, so code
// compiled for AVX2 in one of them is never shared with the other.
//
// Bit plane b holds bit b of every byte of the blocks: byte j of a 128-bit plane (the block's
// byte j, so column j / 4 and row j % 4 of the state) carries that byte of block k in bit k. A
// 32-bit lane of a plane is then one column, its bytes the rows.
//
// The rounds skip ShiftRows ("fixslicing"): after round i the planes hold the state with
// ShiftRows^i undone, so round i mixes the columns of that shifted state, which only rotates
// lanes and bytes within lanes, and its key is stored with ShiftRows^i undone too. After ten
// rounds the missing ShiftRows^10 = ShiftRows^2 is applied once.
#include <bit>
#include <cstdint>
#include <cstring>

#include "crypto/aes_bitsliced.h"

namespace nalvek::crypto::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "the plane layout assumes little-endian lanes");

// Four 32-bit lanes: SSE2, NEON or wasm SIMD128 where there is one, plain words elsewhere.
typedef uint32_t V128 __attribute__((vector_size(16)));
// Eight lanes for AVX2.
typedef uint32_t V256 __attribute__((vector_size(32)));

// Each batch is one function, so the planes stay in registers between the steps.
#define AES_STEP [[gnu::always_inline]] inline

AES_STEP V128 load128(const uint8_t* p) {
  V128 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

AES_STEP void store128(uint8_t* p, V128 v) { std::memcpy(p, &v, sizeof v); }

// Plane k of a batch before slicing: block k, and in the upper half of a 256-bit plane block 8 + k.
template <class V>
AES_STEP V load_block(const uint8_t* blocks, int k) {
  if constexpr (sizeof(V) == 16) {
    return load128(blocks + 16 * k);
  } else {
    return __builtin_shufflevector(load128(blocks + 16 * k), load128(blocks + 16 * (8 + k)), 0, 1, 2, 3, 4, 5, 6, 7);
  }
}

template <class V>
AES_STEP void store_block(uint8_t* blocks, int k, V v) {
  if constexpr (sizeof(V) == 16) {
    store128(blocks + 16 * k, v);
  } else {
    store128(blocks + 16 * k, __builtin_shufflevector(v, v, 0, 1, 2, 3));
    store128(blocks + 16 * (8 + k), __builtin_shufflevector(v, v, 4, 5, 6, 7));
  }
}

// A round-key plane, the same for every block.
template <class V>
AES_STEP V key_plane(const uint8_t plane[16]) {
  if constexpr (sizeof(V) == 16) {
    return load128(plane);
  } else {
    V128 k = load128(plane);
    return __builtin_shufflevector(k, k, 0, 1, 2, 3, 0, 1, 2, 3);
  }
}

template <class W>
AES_STEP void swapmove(W& a, W& b, uint32_t mask, int n) {
  W t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

// Exchanges the plane index with the low three bits of the bit index (an involution): eight
// blocks in, eight bit planes out, and back.
template <class V>
AES_STEP void ortho(V q[8]) {
  swapmove(q[0], q[1], 0x55555555, 1); swapmove(q[2], q[3], 0x55555555, 1);
  swapmove(q[4], q[5], 0x55555555, 1); swapmove(q[6], q[7], 0x55555555, 1);
  swapmove(q[0], q[2], 0x33333333, 2); swapmove(q[1], q[3], 0x33333333, 2);
  swapmove(q[4], q[6], 0x33333333, 2); swapmove(q[5], q[7], 0x33333333, 2);
  swapmove(q[0], q[4], 0x0f0f0f0f, 4); swapmove(q[1], q[5], 0x0f0f0f0f, 4);
  swapmove(q[2], q[6], 0x0f0f0f0f, 4); swapmove(q[3], q[7], 0x0f0f0f0f, 4);
}

// The S-box as a Boyar-Peralta circuit (eprint 2009/191); x0 is the high bit.
template <class W>
AES_STEP void sub_bytes(W q[8]) {
  W x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

  W y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5;
  W t0 = x1 ^ x2, y1 = t0 ^ x7, y4 = y1 ^ x3, y12 = y13 ^ y14;
  W y2 = y1 ^ x0, y5 = y1 ^ x6, y3 = y5 ^ y8, t1 = x4 ^ y12;
  W y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7, y10 = y15 ^ t0;
  W y11 = y20 ^ y9, y7 = x7 ^ y11, y17 = y10 ^ y11, y19 = y10 ^ y8;
  W y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

  W t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7;
  W t6 = t5 ^ t2, t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7;
  W t10 = y2 & y7, t11 = t10 ^ t7, t12 = y9 & y11, t13 = y14 & y17;
  W t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12, t17 = t4 ^ t14;
  W t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16, t21 = t17 ^ y20;
  W t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;

  W t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27;
  W t29 = t28 ^ t22, t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30;
  W t33 = t32 ^ t24, t34 = t23 ^ t33, t35 = t27 ^ t33, t36 = t24 & t35;
  W t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38, t40 = t25 ^ t39;

  W t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37, t45 = t42 ^ t41;
  W z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16;
  W z4 = t40 & y1, z5 = t29 & y7, z6 = t42 & y11, z7 = t45 & y17;
  W z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3, z11 = t33 & y4;
  W z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9;
  W z16 = t45 & y14, z17 = t41 & y8;

  W t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10;
  W t50 = z2 ^ z12, t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3;
  W t54 = z6 ^ z7, t55 = z16 ^ z17, t56 = z12 ^ t48, t57 = t50 ^ t53;
  W t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57, t61 = z14 ^ t57;
  W t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62;
  W t66 = z1 ^ t63;
  W s0 = t59 ^ t63, s6 = t56 ^ ~t62, s7 = t48 ^ ~t60, t67 = t64 ^ t65;
  W s3 = t53 ^ t66, s4 = t51 ^ t66, s5 = t47 ^ t65, s1 = t64 ^ ~s3, s2 = t55 ^ ~t67;

  q[7] = s0; q[6] = s1; q[5] = s2; q[4] = s3; q[3] = s4; q[2] = s5; q[1] = s6; q[0] = s7;
}

// Lane c takes lane c + shift (within each 128-bit half): the state's columns move left.
template <int shift, class V>
AES_STEP V columns(V x) {
  constexpr int s = shift % 4;
  if constexpr (s == 0) {
    return x;
  } else if constexpr (sizeof(V) == 16) {
    return __builtin_shufflevector(x, x, s, (s + 1) % 4, (s + 2) % 4, (s + 3) % 4);
  } else {
    return __builtin_shufflevector(x, x, s, (s + 1) % 4, (s + 2) % 4, (s + 3) % 4, 4 + s, 4 + (s + 1) % 4,
                                   4 + (s + 2) % 4, 4 + (s + 3) % 4);
  }
}

// Within every column, row r takes row r + 1 (or r + 2). AVX2 shuffles bytes in one step; SSE2
// has no byte shuffle, so there it is shifts and 16-bit shuffles.
template <class V>
AES_STEP V rows_up(V x) {
  if constexpr (sizeof(V) == 16) {
    return (x >> 8) | (x << 24);
  } else {
    typedef uint8_t B __attribute__((vector_size(32)));
    B b = reinterpret_cast<B>(x);
    return reinterpret_cast<V>(__builtin_shufflevector(b, b, 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                                                       17, 18, 19, 16, 21, 22, 23, 20, 25, 26, 27, 24, 29, 30, 31, 28));
  }
}

template <class V>
AES_STEP V rows_up_twice(V x) {
  if constexpr (sizeof(V) == 16) {
    typedef uint16_t H __attribute__((vector_size(16)));
    H h = reinterpret_cast<H>(x);
    return reinterpret_cast<V>(__builtin_shufflevector(h, h, 1, 0, 3, 2, 5, 4, 7, 6));
  } else {
    typedef uint16_t H __attribute__((vector_size(32)));
    H h = reinterpret_cast<H>(x);
    return reinterpret_cast<V>(__builtin_shufflevector(h, h, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  }
}

// MixColumns of a state held with ShiftRows^shift undone. There, the byte one row down in the
// same true column sits shift columns to the right, so with rho(a)[r][c] = a[r + 1][c + shift]:
// b = 2a + 3 rho(a) + rho^2(a) + rho^3(a) = 2(a + rho(a)) + rho(a) + rho^2(a + rho(a)).
template <int shift, class V>
AES_STEP void mix_columns(V q[8]) {
  V r1[8], s[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    r1[i] = columns<shift>(rows_up(q[i]));
    s[i] = q[i] ^ r1[i];
  }
  V twice[8] = {s[7], s[0] ^ s[7], s[1], s[2] ^ s[7], s[3] ^ s[7], s[4], s[5], s[6]};
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) q[i] = twice[i] ^ r1[i] ^ columns<2 * shift>(rows_up_twice(s[i]));
}

// ShiftRows^2: rows 1 and 3 move two columns; rows 0 and 2 stay.
template <class V>
AES_STEP void shift_rows_twice(V q[8]) {
  constexpr uint32_t kRowsStay = 0x00ff00ff;
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) q[i] = (q[i] & kRowsStay) | (columns<2>(q[i]) & ~kRowsStay);
}

template <class V>
AES_STEP void add_round_key(V q[8], const uint8_t key[8][16]) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) q[i] ^= key_plane<V>(key[i]);
}

template <int shift, class V>
AES_STEP void round(V q[8], const uint8_t key[8][16]) {
  sub_bytes(q);
  mix_columns<shift>(q);
  add_round_key(q, key);
}

// Encrypts the batch of blocks (8 per 128 bits of V) in place.
template <class V>
AES_STEP void encrypt_batch(const AesRoundKeys& keys, uint8_t* blocks) {
  V q[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) q[k] = load_block<V>(blocks, k);
  ortho(q);
  add_round_key(q, keys.planes[0]);
  round<1>(q, keys.planes[1]);
  round<2>(q, keys.planes[2]);
  round<3>(q, keys.planes[3]);
  round<0>(q, keys.planes[4]);
  round<1>(q, keys.planes[5]);
  round<2>(q, keys.planes[6]);
  round<3>(q, keys.planes[7]);
  round<0>(q, keys.planes[8]);
  round<1>(q, keys.planes[9]);
  sub_bytes(q);
  shift_rows_twice(q);
  add_round_key(q, keys.planes[10]);
  ortho(q);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) store_block(blocks, k, q[k]);
}

#undef AES_STEP

}  // namespace
}  // namespace nalvek::crypto::detail
