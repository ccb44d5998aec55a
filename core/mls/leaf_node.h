#pragma once
// Credentials, capabilities, lifetimes and the signed LeafNode of a ratchet tree member
// (RFC 9420 sections 5.3 and 7.2), with leaf-node validation (section 7.3).
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/group_context.h"
#include "tls/codec.h"

namespace nalvek::mls {

inline constexpr uint16_t kCredentialBasic = 1;
inline constexpr uint16_t kCredentialX509 = 2;

inline constexpr uint16_t kExtensionApplicationId = 1;
inline constexpr uint16_t kExtensionRatchetTree = 2;
inline constexpr uint16_t kExtensionRequiredCapabilities = 3;
inline constexpr uint16_t kExtensionExternalPub = 4;
inline constexpr uint16_t kExtensionExternalSenders = 5;
inline constexpr uint16_t kExtensionLastResort = 0x000a;

// Extension and proposal types every member supports without listing them.
bool is_default_extension(uint16_t type);
bool is_default_proposal(uint16_t type);

struct Credential {
  uint16_t type = kCredentialBasic;
  Bytes identity;                   // basic
  std::vector<Bytes> certificates;  // x509

  static Credential basic(ByteView identity);
  void write(tls::Writer& w) const;
  static Result<Credential> read(tls::Reader& r);
  bool operator==(const Credential&) const = default;
};

struct Capabilities {
  std::vector<uint16_t> versions;
  std::vector<uint16_t> cipher_suites;
  std::vector<uint16_t> extensions;
  std::vector<uint16_t> proposals;
  std::vector<uint16_t> credentials;

  void write(tls::Writer& w) const;
  static Result<Capabilities> read(tls::Reader& r);
  bool operator==(const Capabilities&) const = default;
};

struct Lifetime {
  uint64_t not_before = 0;
  uint64_t not_after = 0;
  bool operator==(const Lifetime&) const = default;
};

// The lifetime this engine gives its own leaves (in key packages, in a group it creates or joins
// by external commit): from an hour before the clock's reading, for skew, to 84 days after it.
inline constexpr uint64_t kOwnLifetimeBefore = 3600;
inline constexpr uint64_t kOwnLifetimeAfter = 7257600;
// That lifetime around `now`, held inside the clock's range: a failed clock reads 0 and gives a
// lifetime that ended in 1970, which every check refuses.
Lifetime own_leaf_lifetime(uint64_t now);

// The longest total lifetime a key_package leaf may claim, wherever it is validated (RFC 9420 asks
// every application for one): 400 days, which leaves other clients room above our own 84 days and
// an hour.
inline constexpr uint64_t kDefaultMaxLeafLifetime = 400 * 86400;
static_assert(kOwnLifetimeBefore + kOwnLifetimeAfter < kDefaultMaxLeafLifetime);
// Replaces that maximum for the whole engine; interoperability tests raise it for test vectors
// whose leaves never expire.
void set_max_leaf_lifetime(uint64_t seconds);
uint64_t max_leaf_lifetime();

enum class LeafNodeSource : uint8_t { KeyPackage = 1, Update = 2, Commit = 3 };

struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource source = LeafNodeSource::KeyPackage;
  Lifetime lifetime;  // key_package
  Bytes parent_hash;  // commit
  std::vector<Extension> extensions;
  Bytes signature;

  void write(tls::Writer& w) const;
  static Result<LeafNode> read(tls::Reader& r);
  // Moves past an encoded LeafNode without keeping it (nothing allocated); it fails where read
  // fails on the layout, but leaves the checks of the values (such as repeated extensions) to read.
  static Result<void> skip(tls::Reader& r);
  Result<Bytes> encode() const;

  // The signed content; `group_id` and `leaf_index` count only for update and commit leaves.
  Result<Bytes> to_be_signed(ByteView group_id, uint32_t leaf_index) const;
  // Signs with the 32-byte Ed25519 seed that belongs to `signature_key`.
  Result<void> sign(ByteView signature_seed, ByteView group_id, uint32_t leaf_index);
  bool verify(ByteView group_id, uint32_t leaf_index) const;

  bool operator==(const LeafNode&) const = default;
};

// Where a leaf node is being checked, and against what.
struct LeafNodeCheck {
  LeafNodeSource source;
  // Signature context of update and commit leaves.
  ByteView group_id;
  uint32_t leaf_index = 0;
  // Extensions of the group the leaf joins or lives in (required_capabilities, extension support).
  const std::vector<Extension>* group_extensions = nullptr;
  // Seconds since 1970; when set, the lifetime of a key_package leaf must contain it. Its length
  // is checked against max_leaf_lifetime() in any case.
  std::optional<uint64_t> now;
};

// The checks of a leaf node on its own: signature, source, ciphersuite and version support,
// basic credential, extensions listed in capabilities, lifetime. Checks against the other members
// (unique keys, credential support) belong to the tree.
Result<void> validate_leaf_node(const LeafNode& leaf, const LeafNodeCheck& check);

}  // namespace nalvek::mls
