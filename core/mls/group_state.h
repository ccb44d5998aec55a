#pragma once
// Everything one member keeps about a group between operations, and its saved form.
#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/group.h"
#include "mls/group_context.h"
#include "mls/key_schedule.h"
#include "mls/proposals.h"
#include "mls/ratchet_tree.h"
#include "mls/secret_tree.h"
#include "mls/treekem.h"
#include "tls/codec.h"

namespace nalvek::mls {

// The fixed limits of the group configuration.
inline constexpr RatchetLimits kGroupRatchetLimits{5, 1000};

// A proposal from another member, kept until a commit covers it.
struct QueuedProposal {
  Bytes ref;
  uint32_t sender = 0;
  Proposal proposal;
};

// The secrets of the current epoch this member still needs.
struct EpochKeys {
  SecretBytes sender_data_secret;
  SecretBytes exporter_secret;
  SecretBytes external_secret;
  SecretBytes confirmation_key;
  SecretBytes membership_key;
  SecretBytes epoch_authenticator;
  SecretBytes init_secret;
};

struct GroupState {
  GroupContext context;
  TreePrivateKeys keys;  // keys.leaf_index is this member's leaf
  Bytes interim_transcript_hash;
  // False only while an external join is pending: the group's epoch is known, its secrets not.
  bool has_epoch_keys = true;
  EpochKeys epoch;
  SecretTree secret_tree;
  bool active = true;
  std::vector<QueuedProposal> queued;
  std::vector<ExternalPsk> external_psks;
  uint32_t resumption_psks_kept = 0;
  std::vector<std::pair<uint64_t, SecretBytes>> resumption_psks;  // by epoch, oldest first
  // The next epoch as this member's own commit would make it.
  std::unique_ptr<GroupState> pending;
  bool pending_is_external = false;

  uint32_t own_leaf() const { return keys.leaf_index; }
  Result<Bytes> encoded_context() const { return context.encode(); }

  // A state read from storage keeps its tree encoded until an operation needs the whole of it:
  // sending and reading application messages never do, and decoding every leaf would dominate
  // them. tree() is for states whose tree is decoded (load_tree, or a tree set in memory).
  RatchetTree& tree();
  const RatchetTree& tree() const;
  void set_tree(RatchetTree tree);
  Result<void> load_tree();
  // A member's leaf, from the encoded tree if it is not decoded; nothing for a blank leaf.
  Result<std::optional<LeafNode>> member_leaf(uint32_t leaf_index) const;

  // Takes over the secrets of a new epoch: keeps those needed later, starts the secret tree.
  void enter_epoch(EpochSecrets secrets);
  // What a member removed from the group keeps: no secret of any epoch, no private key.
  void become_inactive();
  // A copy without the pending commit (the base of a next epoch).
  std::unique_ptr<GroupState> clone_current() const;

  void write(tls::Writer& w) const;
  static Result<std::unique_ptr<GroupState>> read(tls::Reader& r);

 private:
  RatchetTree tree_;
  Bytes encoded_tree_;  // the tree as saved while it is not decoded; empty once it is
};

}  // namespace nalvek::mls
