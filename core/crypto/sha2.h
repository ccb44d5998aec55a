#pragma once
// SHA-256 and SHA-512 (FIPS 180-4), one-shot and incremental.
#include <array>
#include <cstdint>

#include "crypto/bytes.h"

namespace nalvek::crypto {

using Digest32 = std::array<uint8_t, 32>;
using Digest64 = std::array<uint8_t, 64>;

// Incremental SHA-256: update() any number of times, then finish() once.
class Sha256 {
 public:
  static constexpr std::size_t kDigestSize = 32;
  static constexpr std::size_t kBlockSize = 64;
  Sha256();
  ~Sha256();
  // Feeds more message bytes.
  void update(ByteView data);
  // Pads, returns the digest and wipes the state.
  Digest32 finish();

 private:
  void compress(const uint8_t* block);
  uint32_t h_[8];
  uint8_t buffer_[kBlockSize];
  std::size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// Incremental SHA-512: update() any number of times, then finish() once.
class Sha512 {
 public:
  static constexpr std::size_t kDigestSize = 64;
  static constexpr std::size_t kBlockSize = 128;
  Sha512();
  ~Sha512();
  // Feeds more message bytes.
  void update(ByteView data);
  // Pads, returns the digest and wipes the state.
  Digest64 finish();

 private:
  void compress(const uint8_t* block);
  uint64_t h_[8];
  uint8_t buffer_[kBlockSize];
  std::size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// SHA-256 of data.
Digest32 sha256(ByteView data);
// SHA-512 of data.
Digest64 sha512(ByteView data);

}  // namespace nalvek::crypto
