#include "crypto/ghash.h"

#include <cstring>

#include "crypto/endian.h"

namespace nalvek::crypto::detail {
namespace {

#if NALVEK_GHASH_WIDE_MULTIPLY
using u128 = unsigned __int128;

// Operands are cut into four classes of bits by index mod 4. A product of two classes holds at
// most 15 x 16 terms per result bit when the first operand keeps only its low 60 bits, so each
// result bit's count fits in the four bits before the next term of the same class.
constexpr uint64_t kClass[4] = {0x1111111111111111, 0x2222222222222222, 0x4444444444444444, 0x8888888888888888};
constexpr uint64_t kLow60 = (uint64_t(1) << 60) - 1;
constexpr u128 wide_class(int r) { return (u128(kClass[r]) << 64) | kClass[r]; }
constexpr u128 kWideClass[4] = {wide_class(0), wide_class(1), wide_class(2), wide_class(3)};

void split(uint64_t x, uint64_t parts[4]) {
  for (int r = 0; r < 4; ++r) parts[r] = x & kClass[r];
}

[[gnu::always_inline]] inline u128 mul(uint64_t a, uint64_t b) { return u128(a) * b; }

// The 128-bit carry-less product of x and the operand split into y: products of classes a and b
// land in class a + b mod 4. The top four bits of x, one of each class, give products without
// any carries, so they are multiplied apart and shifted into place.
[[gnu::always_inline]] inline u128 clmul(uint64_t x, const uint64_t y[4]) {
  uint64_t x0 = x & kClass[0] & kLow60, x1 = x & kClass[1] & kLow60, x2 = x & kClass[2] & kLow60,
           x3 = x & kClass[3] & kLow60, top = x >> 60;
  u128 z0 = mul(x0, y[0]) ^ mul(x1, y[3]) ^ mul(x2, y[2]) ^ mul(x3, y[1]);
  u128 z1 = mul(x0, y[1]) ^ mul(x1, y[0]) ^ mul(x2, y[3]) ^ mul(x3, y[2]);
  u128 z2 = mul(x0, y[2]) ^ mul(x1, y[1]) ^ mul(x2, y[0]) ^ mul(x3, y[3]);
  u128 z3 = mul(x0, y[3]) ^ mul(x1, y[2]) ^ mul(x2, y[1]) ^ mul(x3, y[0]);
  u128 high = mul(top, y[0]) ^ mul(top, y[1]) ^ mul(top, y[2]) ^ mul(top, y[3]);
  return ((z0 & kWideClass[0]) | (z1 & kWideClass[1]) | (z2 & kWideClass[2]) | (z3 & kWideClass[3])) ^
         (high << 60);
}
#else
// Low 64 bits of the carry-less product: four classes of bits (index mod 4) keep the carries
// out of the bits that are kept.
uint64_t bmul64(uint64_t x, uint64_t y) {
  constexpr uint64_t m0 = 0x1111111111111111, m1 = 0x2222222222222222, m2 = 0x4444444444444444,
                     m3 = 0x8888888888888888;
  uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

uint64_t rev64(uint64_t x) {
  x = ((x & 0x5555555555555555) << 1) | ((x >> 1) & 0x5555555555555555);
  x = ((x & 0x3333333333333333) << 2) | ((x >> 2) & 0x3333333333333333);
  x = ((x & 0x0f0f0f0f0f0f0f0f) << 4) | ((x >> 4) & 0x0f0f0f0f0f0f0f0f);
  return __builtin_bswap64(x);
}
#endif

}  // namespace

void ghash_key(GhashKey& key, const uint8_t h[16]) {
  uint64_t hi = load_be64(h), lo = load_be64(h + 8);
#if NALVEK_GHASH_WIDE_MULTIPLY
  split(lo, key.words);
  split(hi, key.words + 4);
  split(hi ^ lo, key.words + 8);
#else
  key.words[0] = lo;
  key.words[1] = hi;
  key.words[2] = hi ^ lo;
  key.words[3] = rev64(lo);
  key.words[4] = rev64(hi);
  key.words[5] = rev64(hi) ^ rev64(lo);
#endif
}

Ghash::~Ghash() {
  secure_zero(&y1_, sizeof y1_);
  secure_zero(&y0_, sizeof y0_);
}

// y = (y ^ block) * H in GF(2^128), bit-reflected as GCM defines it: the 256-bit product by
// Karatsuba, shifted one bit for the reflection, then reduced.
void Ghash::block(const uint8_t in[16]) {
  uint64_t y1 = y1_ ^ load_be64(in), y0 = y0_ ^ load_be64(in + 8);
#if NALVEK_GHASH_WIDE_MULTIPLY
  u128 p0 = clmul(y0, key_.words), p1 = clmul(y1, key_.words + 4);
  u128 p2 = clmul(y0 ^ y1, key_.words + 8) ^ p0 ^ p1;
  uint64_t v0 = uint64_t(p0), v1 = uint64_t(p0 >> 64) ^ uint64_t(p2);
  uint64_t v2 = uint64_t(p1) ^ uint64_t(p2 >> 64), v3 = uint64_t(p1 >> 64);
#else
  const uint64_t* h = key_.words;
  uint64_t y0r = rev64(y0), y1r = rev64(y1), y2 = y0 ^ y1, y2r = y0r ^ y1r;
  uint64_t z0 = bmul64(y0, h[0]), z1 = bmul64(y1, h[1]), z2 = bmul64(y2, h[2]);
  uint64_t z0h = bmul64(y0r, h[3]), z1h = bmul64(y1r, h[4]), z2h = bmul64(y2r, h[5]);
  z2 ^= z0 ^ z1;
  z2h ^= z0h ^ z1h;
  z0h = rev64(z0h) >> 1;
  z1h = rev64(z1h) >> 1;
  z2h = rev64(z2h) >> 1;
  uint64_t v0 = z0, v1 = z0h ^ z2, v2 = z1 ^ z2h, v3 = z1h;
#endif
  v3 = (v3 << 1) | (v2 >> 63);
  v2 = (v2 << 1) | (v1 >> 63);
  v1 = (v1 << 1) | (v0 >> 63);
  v0 = v0 << 1;
  v2 ^= v0 ^ (v0 >> 1) ^ (v0 >> 2) ^ (v0 >> 7);
  v1 ^= (v0 << 63) ^ (v0 << 62) ^ (v0 << 57);
  v3 ^= v1 ^ (v1 >> 1) ^ (v1 >> 2) ^ (v1 >> 7);
  v2 ^= (v1 << 63) ^ (v1 << 62) ^ (v1 << 57);
  y0_ = v2;
  y1_ = v3;
}

void Ghash::absorb(ByteView data) {
  std::size_t full = data.size() & ~std::size_t(15);
  for (std::size_t i = 0; i < full; i += 16) block(data.data() + i);
  if (full < data.size()) {
    uint8_t last[16] = {};
    std::memcpy(last, data.data() + full, data.size() - full);
    block(last);
  }
}

void Ghash::finish(uint64_t aad_bytes, uint64_t text_bytes, uint8_t out[16]) {
  uint8_t lengths[16];
  store_be64(lengths, aad_bytes * 8);
  store_be64(lengths + 8, text_bytes * 8);
  block(lengths);
  store_be64(out, y1_);
  store_be64(out + 8, y0_);
}

}  // namespace nalvek::crypto::detail
