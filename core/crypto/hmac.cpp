/*
 * Keeps two running hashes, each started with its own padded key; message bytes enter the inner
 * one, and finish feeds its digest to the outer.
 */
#include "crypto/hmac.h"

namespace nalvek::crypto {

HmacSha256::HmacSha256(ByteView key) {
  uint8_t block[Sha256::kBlockSize] = {};
  if (key.size() > Sha256::kBlockSize) {
    Digest32 hashed = sha256(key);
    std::copy(hashed.begin(), hashed.end(), block);
    secure_zero(hashed.data(), hashed.size());
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  for (auto& b : block) b ^= 0x36;
  inner_.update(block);
  // XOR with 0x36 ^ 0x5c removes the inner pad and applies the outer one in one pass.
  for (auto& b : block) b ^= 0x36 ^ 0x5c;
  outer_.update(block);
  secure_zero(block, sizeof block);
}

void HmacSha256::update(ByteView data) { inner_.update(data); }

Digest32 HmacSha256::finish() {
  Digest32 inner = inner_.finish();
  outer_.update(inner);
  secure_zero(inner.data(), inner.size());
  return outer_.finish();
}

Digest32 hmac_sha256(ByteView key, ByteView data) {
  HmacSha256 mac(key);
  mac.update(data);
  return mac.finish();
}

}  // namespace nalvek::crypto
