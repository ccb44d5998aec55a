#pragma once
// HMAC-SHA256 (RFC 2104).
#include "crypto/sha2.h"

namespace nalvek::crypto {

// Incremental HMAC-SHA256 under one key.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  // Feeds more message bytes.
  void update(ByteView data);
  // Returns the tag; the object must not be used afterwards.
  Digest32 finish();

 private:
  Sha256 inner_;
  Sha256 outer_;
};

// HMAC-SHA256 of data under key (any key length).
Digest32 hmac_sha256(ByteView key, ByteView data);

}  // namespace nalvek::crypto
