#pragma once
// TreeKEM (RFC 9420 sections 7.4-7.6): the UpdatePath a committer sends, the private keys a
// member holds along its path, and the commit secret both sides reach.
#include <cstdint>
#include <map>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/hpke.h"
#include "crypto/result.h"
#include "mls/labels.h"
#include "mls/leaf_node.h"
#include "mls/ratchet_tree.h"
#include "tls/codec.h"

namespace nalvek::mls {

void write_hpke_ciphertext(tls::Writer& w, const HpkeCiphertext& c);
Result<HpkeCiphertext> read_hpke_ciphertext(tls::Reader& r);

struct UpdatePathNode {
  Bytes encryption_key;
  std::vector<HpkeCiphertext> encrypted_path_secret;
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;

  void write(tls::Writer& w) const;
  static Result<UpdatePath> read(tls::Reader& r);
};

// The key pair of a parent node whose path secret is `path_secret`.
Result<crypto::hpke::KeyPair> derive_node_key_pair(ByteView path_secret);

// The HPKE private keys of one member: its leaf and the parents on its path it knows.
struct TreePrivateKeys {
  uint32_t leaf_index = 0;
  SecretBytes leaf_key;
  std::map<uint32_t, SecretBytes> path_keys;  // by node index

  // The private key of a node, or nullptr if this member does not hold it.
  const SecretBytes* key_for(uint32_t node) const;
  // Every key held matches the public key at its (non-blank) node.
  bool consistent_with(const RatchetTree& tree) const;
  // Forgets the path keys of nodes blanked or replaced between `before` (the tree these keys
  // belong to) and `after`. Public keys are compared; nothing is derived.
  void drop_stale(const RatchetTree& before, const RatchetTree& after);

  void write(tls::Writer& w) const;
  static Result<TreePrivateKeys> read(tls::Reader& r);
};

// A path the committer has merged into its provisional tree but not yet encrypted.
struct PreparedPath {
  uint32_t leaf_index = 0;
  UpdatePath path;                          // encrypted_path_secret still empty
  std::vector<uint32_t> nodes;              // the filtered direct path, leaf upwards
  std::vector<SecretBytes> path_secrets;    // one per node of `nodes`
  TreePrivateKeys keys;                     // the committer's keys after the commit
  SecretBytes commit_secret;

  // The path secret of `node` (a node of the filtered direct path), for a Welcome.
  const SecretBytes* path_secret_at(uint32_t node) const;
};

// Step 1 of committing with a path: fresh leaf key and path secrets, merged into `tree` (in which
// the commit's proposals are already applied); `leaf` is the committer's new leaf content, which
// gets the new encryption key, the commit source, the parent hash and a signature.
Result<PreparedPath> prepare_update_path(RatchetTree& tree, uint32_t leaf_index, LeafNode leaf,
                                         ByteView signature_seed, ByteView group_id);
// Step 2, once the provisional GroupContext (with the new tree hash) is known: encrypts each path
// secret to the resolution of its copath child, leaving out the leaves added by this commit.
Result<void> encrypt_update_path(const RatchetTree& tree, PreparedPath& prepared, ByteView group_context,
                                 const std::vector<uint32_t>& new_leaves);

// Step 1 for the other members: checks the committer's leaf node (as for a commit, with the
// group's extensions) and that its keys are new, merges the public keys and verifies the parent
// hash the leaf carries. After a failure the tree may be partly merged: work on a copy.
Result<void> merge_update_path(RatchetTree& tree, uint32_t sender, const UpdatePath& path, ByteView group_id,
                               const std::vector<Extension>& group_extensions);

struct DecryptedPath {
  SecretBytes path_secret;  // the one decrypted, for the lowest node shared with the sender
  SecretBytes commit_secret;
};

// Step 2 for the other members, on the merged tree: decrypts the path secret meant for this
// member's copath node, derives the keys above it (checking them against the path) and replaces
// `keys`' outdated path keys.
Result<DecryptedPath> decrypt_update_path(const RatchetTree& tree, uint32_t sender, const UpdatePath& path,
                                          ByteView group_context, const std::vector<uint32_t>& new_leaves,
                                          TreePrivateKeys& keys);

// From the path secret of `node` on the sender's filtered direct path (a joiner's path_secret, or
// one just decrypted): derives and checks the keys of that node and those above it into `keys`.
// Returns the commit secret.
Result<SecretBytes> apply_path_secret(const RatchetTree& tree, uint32_t sender, uint32_t node,
                                      ByteView path_secret, TreePrivateKeys& keys);

}  // namespace nalvek::mls
