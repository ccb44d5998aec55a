#pragma once
// The public ratchet tree of a group (RFC 9420 sections 4 and 7): leaf and parent nodes in the
// array layout, resolution, membership changes, tree hash and parent hashes, validation, and the
// ratchet_tree extension encoding.
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/leaf_node.h"
#include "tls/codec.h"

namespace nalvek::mls {

struct ParentNode {
  Bytes encryption_key;
  Bytes parent_hash;
  std::vector<uint32_t> unmerged_leaves;  // sorted leaf indices

  void write(tls::Writer& w) const;
  static Result<ParentNode> read(tls::Reader& r);
  bool operator==(const ParentNode&) const = default;
};

// The most leaves a tree may have: far above any chat's device count, and small enough that a
// tree made of blanks (one byte each on the wire) stays a few megabytes in memory.
inline constexpr uint32_t kMaxTreeLeaves = 1u << 14;

class RatchetTree {
 public:
  RatchetTree() = default;
  // The tree of a new group: one leaf.
  explicit RatchetTree(LeafNode first);

  // optional<Node> ratchet_tree<V>, without trailing blanks.
  void write(tls::Writer& w) const;
  Result<Bytes> encode() const;
  // Rejects a wrong node type at any position, a trailing blank and unsorted unmerged leaves, and
  // (as CoreFailure) a tree wider than kMaxTreeLeaves.
  static Result<RatchetTree> read(tls::Reader& r);
  static Result<RatchetTree> decode(ByteView data);
  // One leaf of an encoded tree (as `write` makes it), read without decoding the others: nothing
  // for a blank or missing leaf.
  static Result<std::optional<LeafNode>> read_leaf(ByteView encoded_tree, uint32_t leaf_index);

  // Always a power of two (or zero for the empty tree).
  uint32_t leaf_count() const { return static_cast<uint32_t>(leaves_.size()); }
  uint32_t node_count() const;
  bool is_blank(uint32_t node) const;
  // nullptr for a blank (or out-of-range) position.
  const LeafNode* leaf(uint32_t leaf_index) const;
  const ParentNode* parent(uint32_t node) const;
  // The HPKE public key of a non-blank node.
  ByteView encryption_key(uint32_t node) const;
  // Whether any node, leaf or parent, holds this HPKE public key.
  bool uses_encryption_key(ByteView key) const;
  // Whether a member other than the one at `except` signs with this key.
  bool uses_signature_key(ByteView key, std::optional<uint32_t> except = std::nullopt) const;

  // The non-blank nodes that cover the subtree of `node`, leftmost first.
  std::vector<uint32_t> resolution(uint32_t node) const;
  // The same, without the leaves listed in `excluded` (members added by the current commit).
  std::vector<uint32_t> resolution(uint32_t node, const std::vector<uint32_t>& excluded) const;
  // The leaf's direct path without the nodes whose copath child has an empty resolution.
  std::vector<uint32_t> filtered_direct_path(uint32_t leaf_index) const;
  // The child of `parent_node` not on the way to `leaf_index`.
  uint32_t copath_child(uint32_t parent_node, uint32_t leaf_index) const;

  // Puts a new member into the leftmost blank leaf, extending the tree if it is full, and marks
  // it unmerged at every non-blank parent above it. Returns its leaf index; fails when the tree
  // would grow past kMaxTreeLeaves.
  Result<uint32_t> add_leaf(LeafNode leaf);
  // Replaces a member's leaf and blanks its direct path (an Update).
  void update_leaf(uint32_t leaf_index, LeafNode leaf);
  // Blanks the leaf and its direct path, then drops right halves that hold no member.
  void remove_leaf(uint32_t leaf_index);

  // Sets the filtered direct path of `leaf_index` to `path_keys` (one key per node, from the
  // leaf upwards) after blanking the whole direct path, and chains their parent hashes.
  // Returns the parent hash the leaf node must carry. The leaf itself is not changed.
  Result<Bytes> merge_path(uint32_t leaf_index, const std::vector<Bytes>& path_keys);
  // Sets a member's leaf without touching its path (the second half of merging a path).
  void set_leaf(uint32_t leaf_index, LeafNode leaf);

  Result<Bytes> tree_hash() const;
  // The tree hash of every node, by node index.
  Result<std::vector<Bytes>> tree_hashes() const;

  // Every non-blank parent is parent-hash valid with respect to exactly one descendant.
  Result<void> verify_parent_hashes() const;
  // Unmerged-leaf lists name non-blank descendants and repeat them at every non-blank parent
  // between; encryption keys and signature keys are unique.
  Result<void> verify_structure() const;

 private:
  Result<Bytes> hash_subtree(uint32_t node, const std::vector<uint32_t>& excluded,
                             std::vector<Bytes>* all) const;
  Result<Bytes> parent_hash(uint32_t parent_node, ByteView sibling_hash) const;
  Result<bool> parent_hash_valid_from(uint32_t parent_node, uint32_t child,
                                      const std::vector<Bytes>& hashes) const;
  void blank_direct_path(uint32_t leaf_index);
  void truncate();
  // Drops the remembered hashes of a leaf and of every node above it, after a change there.
  void forget_hashes(uint32_t leaf_index);

  std::vector<std::optional<LeafNode>> leaves_;
  std::vector<std::optional<ParentNode>> parents_;  // node 2k+1 at index k
  // Tree hashes already computed, by node index (empty: not known). A commit hashes the copath
  // of its sender for the parent hashes and then the whole tree; the second pass reuses them.
  mutable std::vector<Bytes> hashes_;
};

// Checks a tree received when joining: every leaf valid with its own signature context (group id
// and leaf index), unique keys, unmerged leaves and parent hashes. The tree hash against the
// GroupInfo is the caller's check.
Result<void> validate_tree(const RatchetTree& tree, ByteView group_id,
                           const std::vector<Extension>& group_extensions);

}  // namespace nalvek::mls
