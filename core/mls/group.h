#pragma once
// One MLS group as a member sees it: the engine behind every group operation of a Device.
// Failures are UnreadableMessage for input that does not parse (or is of the wrong kind, or is an
// external proposal) and CoreFailure for everything else; a failed call leaves the group as it was.
// Group configuration (fixed): ciphersuite 0x0001, outgoing PrivateMessage, incoming mixed,
// ratchet_tree extension on, padding 0, no past epochs, out-of-order 5, forward distance 1000,
// no resumption PSKs, no group context extensions, empty authenticated data.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/key_package.h"
#include "mls/leaf_node.h"

namespace nalvek::mls {

// The device's signing identity.
struct Signer {
  Credential credential;
  Bytes signature_key;         // Ed25519 public key
  SecretBytes signature_seed;  // its 32-byte private seed
};

// One of the device's own key packages with its private keys.
struct KeyPackageKeys {
  KeyPackage package;
  SecretBytes init_private_key;
  SecretBytes encryption_private_key;
};

struct Member {
  uint32_t leaf_index = 0;
  Bytes identity;
  Bytes signature_key;
};

struct AddResult {
  Bytes commit;   // MLSMessage
  Bytes welcome;  // MLSMessage, one for all added members
};

struct Received {
  enum class Kind { Application, Proposal, Commit };
  Kind kind = Kind::Application;
  Bytes plaintext;             // application
  Bytes sender_identity;       // application
  Bytes sender_signature_key;  // application; empty if the sender is not a member leaf
  uint64_t epoch = 0;          // commit: the epoch after merging it
};

// An external pre-shared key the application hands the engine (never used by Device).
struct ExternalPsk {
  Bytes id;
  SecretBytes secret;
};

// Engine-level inputs beyond the Device's configuration, used by interoperability tests.
struct JoinOptions {
  std::optional<Bytes> ratchet_tree;  // encoded ratchet tree when the welcome carries none
  std::vector<ExternalPsk> external_psks;
  // Resumption PSKs of this many most recent epochs (the current one included) stay usable.
  uint32_t resumption_psks_kept = 0;
};

// What a message names before any group is read.
// The group id of an MLSMessage holding a PublicMessage or PrivateMessage.
Result<Bytes> message_group_id(ByteView mls_message);
// The KeyPackageRefs a Welcome MLSMessage is addressed to.
Result<std::vector<Bytes>> welcome_key_package_refs(ByteView mls_message);
// The group id of a GroupInfo MLSMessage.
Result<Bytes> group_info_group_id(ByteView mls_message);

struct GroupState;

class Group {
 public:
  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;
  ~Group();

  // A new group with `self` as its only member at epoch 0; `now` is seconds since 1970.
  static Result<Group> create(ByteView group_id, const Signer& self, uint64_t now);
  // Joins from a Welcome MLSMessage addressed to `keys.package`.
  static Result<Group> join(ByteView welcome_message, const KeyPackageKeys& keys, const Signer& self,
                            const JoinOptions& options = {});
  struct ExternalJoin;
  // Builds the group from a GroupInfo MLSMessage and an external commit adding `self`, left pending.
  static Result<ExternalJoin> join_external(ByteView group_info_message, const Signer& self, uint64_t now);

  // Commits adding every package (bare KeyPackage bytes); the commit is left pending.
  Result<AddResult> add_members(const std::vector<Bytes>& key_packages, const Signer& self, uint64_t now);
  // Commits removing the given leaves; the commit is left pending. `now` checks the key packages
  // of Add proposals queued from others, which the commit covers too.
  Result<Bytes> remove_members(const std::vector<uint32_t>& leaves, const Signer& self, uint64_t now);
  // A signed GroupInfo MLSMessage of the current epoch with ratchet_tree and external_pub.
  Result<Bytes> group_info(const Signer& self);
  // An application PrivateMessage.
  Result<Bytes> encrypt(ByteView plaintext, const Signer& self);
  // A PublicMessage or PrivateMessage of this group: application data, a proposal (queued) or a
  // commit (merged at once).
  Result<Received> process(ByteView mls_message, uint64_t now);

  Result<uint64_t> merge_pending_commit();
  // Drops a pending commit made as a member; an external join's commit cannot be discarded.
  Result<void> discard_pending_commit();

  const Bytes& group_id() const;
  uint64_t epoch() const;
  bool active() const;  // false once a commit removed this member
  bool has_pending_commit() const;
  bool has_queued_proposals() const;
  uint32_t own_leaf() const;
  Result<std::vector<Member>> members();
  // MLS-Exporter(label, context, length) of the current epoch.
  Result<SecretBytes> export_secret(std::string_view label, ByteView context, uint16_t length) const;
  Bytes epoch_authenticator() const;

  // The complete state (tree, private keys, secrets, pending commit, queued proposals) as bytes.
  Result<Bytes> serialize() const;
  static Result<Group> deserialize(ByteView data);

 private:
  explicit Group(std::unique_ptr<GroupState> state);
  std::unique_ptr<GroupState> state_;
};

struct Group::ExternalJoin {
  Group group;
  Bytes commit;  // MLSMessage (PublicMessage)
};

}  // namespace nalvek::mls
