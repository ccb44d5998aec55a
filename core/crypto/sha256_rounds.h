#pragma once
// The SHA-256 compression function (FIPS 180-4) over a word type: one plain 32-bit word, or a
// vector that holds the same word of several independent messages, which the proof-of-work
// search uses to hash four candidates at once with wasm SIMD.
#include <cstdint>

namespace nalvek::crypto::detail {

inline constexpr uint32_t kSha256InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// One plain word; vector word types offer the same members.
struct Word32 {
  uint32_t v;
  static Word32 splat(uint32_t x) { return {x}; }
  friend Word32 operator+(Word32 a, Word32 b) { return {a.v + b.v}; }
  friend Word32 operator^(Word32 a, Word32 b) { return {a.v ^ b.v}; }
  friend Word32 operator&(Word32 a, Word32 b) { return {a.v & b.v}; }
  // ~a & b
  friend Word32 and_not(Word32 a, Word32 b) { return {~a.v & b.v}; }
  friend Word32 rotr(Word32 x, int n) { return {(x.v >> n) | (x.v << (32 - n))}; }
  friend Word32 shr(Word32 x, int n) { return {x.v >> n}; }
};

// Compresses one block, whose big-endian words are w[0..15], into the state h; w[16..63] are
// overwritten with the message schedule.
template <class W>
inline void sha256_compress(W h[8], W w[64]) {
  for (int i = 16; i < 64; ++i) {
    W s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ shr(w[i - 15], 3);
    W s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ shr(w[i - 2], 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  W a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    W t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ and_not(e, g)) + W::splat(kSha256K[i]) + w[i];
    W t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] = h[0] + a;
  h[1] = h[1] + b;
  h[2] = h[2] + c;
  h[3] = h[3] + d;
  h[4] = h[4] + e;
  h[5] = h[5] + f;
  h[6] = h[6] + g;
  h[7] = h[7] + hh;
}

}  // namespace nalvek::crypto::detail
