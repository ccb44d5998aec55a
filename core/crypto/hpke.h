#pragma once
// HPKE (RFC 9180) base mode with DHKEM(X25519, HKDF-SHA256), HKDF-SHA256 and AES-128-GCM.
#include <cstdint>

#include "crypto/aes_gcm.h"
#include "crypto/bytes.h"
#include "crypto/result.h"

namespace nalvek::crypto::hpke {

inline constexpr std::size_t kEncSize = 32;         // Nenc
inline constexpr std::size_t kPublicKeySize = 32;   // Npk
inline constexpr std::size_t kPrivateKeySize = 32;  // Nsk

struct KeyPair {
  SecretBytes private_key;
  Bytes public_key;
};

// Encryption context of one HPKE setup: seals (sender) or opens (recipient) in sequence.
class Context {
 public:
  Context(Context&&) = default;
  Context& operator=(Context&&) = default;
  // Not copyable: two copies would seal different messages under the same nonce.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Encrypts the next message; fails once the sequence number is exhausted.
  Result<Bytes> seal(ByteView aad, ByteView plaintext);
  // Decrypts the next message; fails on a wrong tag (the sequence number then stays put).
  Result<Bytes> open(ByteView aad, ByteView ciphertext);
  // Secret export of length bytes for exporter_context; fails if length > 255 * 32.
  Result<SecretBytes> export_secret(ByteView exporter_context, std::size_t length) const;

 private:
  friend Result<Context> make_context(ByteView shared_secret, ByteView info);
  Context(Aes128Gcm aead, SecretBytes base_nonce, SecretBytes exporter_secret)
      : aead_(std::move(aead)), base_nonce_(std::move(base_nonce)), exporter_secret_(std::move(exporter_secret)) {}
  Result<Bytes> next_nonce() const;
  Aes128Gcm aead_;
  SecretBytes base_nonce_;
  SecretBytes exporter_secret_;
  uint64_t sequence_ = 0;
};

struct SenderSetup {
  Bytes enc;  // encapsulated key to send to the recipient
  Context context;
};

struct Sealed {
  Bytes enc;
  Bytes ciphertext;
};

// DeriveKeyPair: the X25519 key pair derived from ikm (RFC 9180 §7.1.3).
Result<KeyPair> derive_key_pair(ByteView ikm);
// A fresh key pair from the random source.
Result<KeyPair> generate_key_pair();

// SetupBaseS with a fresh ephemeral key; fails on a bad recipient key or a random failure.
Result<SenderSetup> setup_base_s(ByteView recipient_public_key, ByteView info);
// SetupBaseS with the given ephemeral key pair (deterministic; for known-answer checks).
Result<SenderSetup> setup_base_s(ByteView recipient_public_key, ByteView info, const KeyPair& ephemeral);
// SetupBaseR: the recipient's context for enc; fails on a bad enc or private key.
Result<Context> setup_base_r(ByteView enc, ByteView recipient_private_key, ByteView info);

// Single-shot SealBase: one message to the recipient.
Result<Sealed> seal(ByteView recipient_public_key, ByteView info, ByteView aad, ByteView plaintext);
// Single-shot OpenBase: the plaintext, or an error if anything does not match.
Result<Bytes> open(ByteView enc, ByteView recipient_private_key, ByteView info, ByteView aad,
                   ByteView ciphertext);

}  // namespace nalvek::crypto::hpke
