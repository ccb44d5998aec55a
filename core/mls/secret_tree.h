#pragma once
// The secret tree of one epoch and each sender's handshake and application hash ratchets
// (RFC 9420 section 9). Secrets are derived on demand and deleted once consumed.
#include <cstdint>
#include <map>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "tls/codec.h"

namespace nalvek::mls {

inline constexpr std::size_t kAeadKeySize = 16;
inline constexpr std::size_t kAeadNonceSize = 12;

enum class RatchetType : uint8_t { Handshake = 0, Application = 1 };

struct RatchetKey {
  uint32_t generation = 0;
  SecretBytes key;
  SecretBytes nonce;
  SecretBytes next_secret;  // ratchet secret after this generation, when freshly derived
};

struct RatchetLimits {
  // Unused keys of up to this many generations behind the newest one stay available.
  uint32_t out_of_order_tolerance = 5;
  // A message may skip at most this many generations ahead.
  uint32_t maximum_forward_distance = 1000;
};

class SecretTree {
 public:
  SecretTree() = default;
  SecretTree(ByteView encryption_secret, uint32_t leaf_count, RatchetLimits limits);

  // The next key of this member's own ratchet; it is consumed at once.
  Result<RatchetKey> next_sending_key(uint32_t leaf, RatchetType type);
  // The key a received message names; nothing is consumed until `consume` ...
  Result<RatchetKey> receiving_key(uint32_t leaf, RatchetType type, uint32_t generation);
  // ... which the caller invokes once the message decrypted.
  Result<void> consume(uint32_t leaf, RatchetType type, const RatchetKey& key);

  uint32_t leaf_count() const { return leaf_count_; }

  void write(tls::Writer& w) const;
  static Result<SecretTree> read(tls::Reader& r);

 private:
  struct KeyNonce {
    SecretBytes key;
    SecretBytes nonce;
  };
  struct Ratchet {
    SecretBytes secret;  // ratchet secret of generation `next`
    uint64_t next = 0;
    std::map<uint32_t, KeyNonce> kept;  // unused keys of earlier generations
  };

  Result<Ratchet*> ratchet(uint32_t leaf, RatchetType type);
  Result<void> derive_leaf(uint32_t leaf);

  uint32_t leaf_count_ = 0;
  RatchetLimits limits_;
  std::map<uint32_t, SecretBytes> nodes_;  // node index -> secret not yet split
  std::map<uint64_t, Ratchet> ratchets_;   // leaf * 2 + type
};

}  // namespace nalvek::mls
