#include "crypto/ghash.h"

#include <cstring>

#include "crypto/endian.h"

namespace nalvek::crypto::detail {
namespace {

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

}  // namespace

void ghash_key(GhashKey& key, const uint8_t h[16]) {
  uint64_t hi = load_be64(h), lo = load_be64(h + 8);
  key.words[0] = lo;
  key.words[1] = hi;
  key.words[2] = hi ^ lo;
  key.words[3] = rev64(lo);
  key.words[4] = rev64(hi);
  key.words[5] = rev64(hi) ^ rev64(lo);
}

Ghash::~Ghash() {
  secure_zero(&y1_, sizeof y1_);
  secure_zero(&y0_, sizeof y0_);
}

// y = (y ^ block) * H in GF(2^128), bit-reflected as GCM defines it: the 256-bit product by
// Karatsuba, shifted one bit for the reflection, then reduced.
void Ghash::block(const uint8_t in[16]) {
  uint64_t y1 = y1_ ^ load_be64(in), y0 = y0_ ^ load_be64(in + 8);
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
