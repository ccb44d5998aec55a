#pragma once
// GHASH (NIST SP 800-38D) in constant time: carry-less multiplication done with integer
// multiplications whose operands have holes wide enough to keep the carries out of the result
// bits that are kept. Internal to the AES-GCM code.
#include <cstddef>
#include <cstdint>

#include "crypto/bytes.h"

namespace nalvek::crypto::detail {

// H prepared for the multiplication: its halves, their sum, and the bit reversals of all three
// (high halves of products come from low halves of reversed operands), each cut into the four
// classes of bits the multiplication works on.
struct GhashKey {
  uint64_t parts[6][4];
};

// Prepares H = E(K, 0^128).
void ghash_key(GhashKey& key, const uint8_t h[16]);

class Ghash {
 public:
  explicit Ghash(const GhashKey& key) : key_(key) {}
  ~Ghash();
  Ghash(const Ghash&) = delete;
  Ghash& operator=(const Ghash&) = delete;

  // Whole blocks, then the zero-padded tail.
  void absorb(ByteView data);
  // The lengths block; the result goes to out (16 bytes).
  void finish(uint64_t aad_bytes, uint64_t text_bytes, uint8_t out[16]);

 private:
  void block(const uint8_t in[16]);
  const GhashKey& key_;
  uint64_t y1_ = 0, y0_ = 0;  // high and low halves of the accumulator
};

}  // namespace nalvek::crypto::detail
