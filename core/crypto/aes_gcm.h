#pragma once
// AES-128-GCM (NIST SP 800-38D) with a 12-byte nonce and a 16-byte tag, in constant time
// (bitsliced AES, carry-less multiplication without tables).
#include <cstdint>

#include "crypto/aes_bitsliced.h"
#include "crypto/bytes.h"
#include "crypto/ghash.h"
#include "crypto/result.h"

namespace nalvek::crypto {

inline constexpr std::size_t kAes128KeySize = 16;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// An AES-128-GCM key with its expanded schedule, for sealing or opening many messages.
class Aes128Gcm {
 public:
  // Expands a 16-byte key; fails on any other length.
  static Result<Aes128Gcm> create(ByteView key);
  ~Aes128Gcm();
  Aes128Gcm(const Aes128Gcm&) = default;
  Aes128Gcm& operator=(const Aes128Gcm&) = default;

  // Returns ciphertext || 16-byte tag; fails only on a nonce that is not 12 bytes.
  Result<Bytes> seal(ByteView nonce, ByteView aad, ByteView plaintext) const;
  // Returns the plaintext, or an error if the nonce length, the length or the tag is wrong.
  Result<Bytes> open(ByteView nonce, ByteView aad, ByteView ciphertext) const;

 private:
  Aes128Gcm() = default;
  void crypt(ByteView nonce, ByteView in, uint8_t* out, ByteView aad, uint8_t tag[16], bool sealing) const;
  detail::AesRoundKeys round_keys_{};
  detail::GhashKey ghash_key_{};
};

// One-shot seal: ciphertext || 16-byte tag; fails on a key or nonce of the wrong length.
Result<Bytes> aes128gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// One-shot open: the plaintext, or an error on wrong lengths or a tag that does not match.
Result<Bytes> aes128gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);

}  // namespace nalvek::crypto
