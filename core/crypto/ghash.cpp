#include "crypto/ghash.h"

#include <cstring>

#include "crypto/endian.h"

namespace nalvek::crypto::detail {
namespace {

// Bits whose index is r mod 4. A product of two classes has at most 16 terms per result bit, and
// below bit 64 at most 15: the sum fits in the four bits before the next term of the same class.
constexpr uint64_t kClass[4] = {0x1111111111111111, 0x2222222222222222, 0x4444444444444444, 0x8888888888888888};

// y cut into its four classes.
void split(uint64_t y, uint64_t parts[4]) {
  for (int r = 0; r < 4; ++r) parts[r] = y & kClass[r];
}

// Low 64 bits of the carry-less product of x and the operand split into y: the products of
// classes a and b land in class a + b mod 4.
[[gnu::always_inline]] inline uint64_t bmul64(uint64_t x, const uint64_t y[4]) {
  uint64_t x0 = x & kClass[0], x1 = x & kClass[1], x2 = x & kClass[2], x3 = x & kClass[3];
  uint64_t z0 = (x0 * y[0]) ^ (x1 * y[3]) ^ (x2 * y[2]) ^ (x3 * y[1]);
  uint64_t z1 = (x0 * y[1]) ^ (x1 * y[0]) ^ (x2 * y[3]) ^ (x3 * y[2]);
  uint64_t z2 = (x0 * y[2]) ^ (x1 * y[1]) ^ (x2 * y[0]) ^ (x3 * y[3]);
  uint64_t z3 = (x0 * y[3]) ^ (x1 * y[2]) ^ (x2 * y[1]) ^ (x3 * y[0]);
  return (z0 & kClass[0]) | (z1 & kClass[1]) | (z2 & kClass[2]) | (z3 & kClass[3]);
}

uint64_t rev64(uint64_t x) {
  x = ((x & 0x5555555555555555) << 1) | ((x >> 1) & 0x5555555555555555);
  x = ((x & 0x3333333333333333) << 2) | ((x >> 2) & 0x3333333333333333);
  x = ((x & 0x0f0f0f0f0f0f0f0f) << 4) | ((x >> 4) & 0x0f0f0f0f0f0f0f0f);
  return __builtin_bswap64(x);
}

}  // namespace

void ghash_key(GhashKey& key, const uint8_t h[16]) {
  uint64_t hi = load_be64(h), lo = load_be64(h + 8);
  uint64_t words[6] = {lo, hi, hi ^ lo, rev64(lo), rev64(hi), rev64(hi) ^ rev64(lo)};
  for (int i = 0; i < 6; ++i) split(words[i], key.parts[i]);
  secure_zero(words, sizeof words);
}

Ghash::~Ghash() {
  secure_zero(&y1_, sizeof y1_);
  secure_zero(&y0_, sizeof y0_);
}

// y = (y ^ block) * H in GF(2^128), bit-reflected as GCM defines it: the 256-bit product by
// Karatsuba, shifted one bit for the reflection, then reduced.
void Ghash::block(const uint8_t in[16]) {
  uint64_t y1 = y1_ ^ load_be64(in), y0 = y0_ ^ load_be64(in + 8);
  const auto& h = key_.parts;
  uint64_t y0r = rev64(y0), y1r = rev64(y1), y2 = y0 ^ y1, y2r = y0r ^ y1r;
  uint64_t z0 = bmul64(y0, h[0]), z1 = bmul64(y1, h[1]), z2 = bmul64(y2, h[2]);
  uint64_t z0h = bmul64(y0r, h[3]), z1h = bmul64(y1r, h[4]), z2h = bmul64(y2r, h[5]);
  z2 ^= z0 ^ z1;
  z2h ^= z0h ^ z1h;
  z0h = rev64(z0h) >> 1;
  z1h = rev64(z1h) >> 1;
  z2h = rev64(z2h) >> 1;
  uint64_t v0 = z0, v1 = z0h ^ z2, v2 = z1 ^ z2h, v3 = z1h;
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
