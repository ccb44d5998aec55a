/*
 * Keeps members and the keys above them in two vectors, leaves_ for even node indices and parents_
 * for odd ones, and encodes, edits, hashes and checks that tree. Edits clear the cached hashes in
 * hashes_ from the changed leaf up to the root, and hash_subtree refills them on demand for the
 * tree hash and the parent hashes. To apply a sender's path, merge_path runs first; the hash it
 * returns belongs in the leaf that set_leaf then stores. Decoding checks just the encoding, so a
 * tree received from elsewhere goes through read and then validate_tree.
 */
#include "mls/ratchet_tree.h"

#include <algorithm>

#include "crypto/sha2.h"
#include "mls/tree_math.h"

namespace nalvek::mls {
namespace tm = tree_math;
namespace {

constexpr uint8_t kNodeTypeLeaf = 1;
constexpr uint8_t kNodeTypeParent = 2;

Error invalid_tree(const char* why) { return core_failure(std::string("invalid ratchet tree: ") + why); }

Error tree_too_large() {
  return core_failure("ratchet tree has more than " + std::to_string(kMaxTreeLeaves) + " leaves");
}

Bytes digest(ByteView data) {
  auto d = crypto::sha256(data);
  return Bytes(d.begin(), d.end());
}

bool contains(const std::vector<uint32_t>& sorted, uint32_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// Sorting brings equal keys next to each other, so one pass over neighbours finds a repeat. The
// list is taken by value, so the caller's order stays as it was, and only views move, not key
// bytes.
bool has_repeats(std::vector<ByteView> values) {
  auto less = [](ByteView a, ByteView b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  auto same = [](ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
  std::sort(values.begin(), values.end(), less);
  return std::adjacent_find(values.begin(), values.end(), same) != values.end();
}

// A linear search, so unlike contains it does not need an ascending list: callers may pass newly
// added leaves in whatever order they have them.
bool excludes(const std::vector<uint32_t>& excluded, uint32_t leaf_index) {
  return std::find(excluded.begin(), excluded.end(), leaf_index) != excluded.end();
}

}  // namespace

void ParentNode::write(tls::Writer& w) const {
  w.opaque(encryption_key);
  w.opaque(parent_hash);
  w.vector_of(unmerged_leaves, [](tls::Writer& out, uint32_t leaf) { out.u32(leaf); });
}

Result<ParentNode> ParentNode::read(tls::Reader& r) {
  ParentNode p;
  TRY_ASSIGN(p.encryption_key, r.opaque_bytes());
  TRY_ASSIGN(p.parent_hash, r.opaque_bytes());
  TRY_ASSIGN(p.unmerged_leaves, tls::read_vector<uint32_t>(r, [](tls::Reader& in) { return in.u32(); }));
  // Strictly increasing: sorted and free of repeats.
  for (std::size_t i = 1; i < p.unmerged_leaves.size(); ++i) {
    // Using >= refuses equal neighbours too: {2, 5, 5} fails at i = 2. The binary search in
    // contains and the list comparison in parent_hash_valid_from depend on this order.
    if (p.unmerged_leaves[i - 1] >= p.unmerged_leaves[i]) return tls::malformed();
  }
  return p;
}

RatchetTree::RatchetTree(LeafNode first) { leaves_.emplace_back(std::move(first)); }

uint32_t RatchetTree::node_count() const { return tm::node_width(leaf_count()); }

// Node 4 is leaves_[2] and node 5 is parents_[2]. An index past the end counts as blank, so it is
// tested before either vector is touched.
bool RatchetTree::is_blank(uint32_t node) const {
  if (node >= node_count()) return true;
  return tm::is_leaf(node) ? !leaves_[tm::node_leaf(node)].has_value() : !parents_[node / 2].has_value();
}

const LeafNode* RatchetTree::leaf(uint32_t leaf_index) const {
  if (leaf_index >= leaves_.size() || !leaves_[leaf_index]) return nullptr;
  return &*leaves_[leaf_index];
}

const ParentNode* RatchetTree::parent(uint32_t node) const {
  if (tm::is_leaf(node) || node >= node_count() || !parents_[node / 2]) return nullptr;
  return &*parents_[node / 2];
}

ByteView RatchetTree::encryption_key(uint32_t node) const {
  if (tm::is_leaf(node)) {
    const LeafNode* l = leaf(tm::node_leaf(node));
    return l ? ByteView(l->encryption_key) : ByteView();
  }
  const ParentNode* p = parent(node);
  return p ? ByteView(p->encryption_key) : ByteView();
}

bool RatchetTree::uses_encryption_key(ByteView key) const {
  auto same = [&](const Bytes& k) { return std::equal(k.begin(), k.end(), key.begin(), key.end()); };
  return std::any_of(leaves_.begin(), leaves_.end(), [&](const auto& l) { return l && same(l->encryption_key); }) ||
         std::any_of(parents_.begin(), parents_.end(), [&](const auto& p) { return p && same(p->encryption_key); });
}

bool RatchetTree::uses_signature_key(ByteView key, std::optional<uint32_t> except) const {
  for (uint32_t i = 0; i < leaf_count(); ++i) {
    const LeafNode* l = leaf(i);
    if (l && i != except && std::equal(l->signature_key.begin(), l->signature_key.end(), key.begin(), key.end())) {
      return true;
    }
  }
  return false;
}

void RatchetTree::write(tls::Writer& w) const {
  // Moves back over blanks at the end. With 4 leaves, leaf 3 and node 5 blank and leaf 2 present,
  // end drops from 7 to 5; read puts the blanks back.
  uint32_t end = node_count();
  while (end > 0 && is_blank(end - 1)) --end;
  w.vector([&](tls::Writer& out) {
    for (uint32_t node = 0; node < end; ++node) {
      if (is_blank(node)) {
        out.u8(0);
        continue;
      }
      out.u8(1);
      if (tm::is_leaf(node)) {
        out.u8(kNodeTypeLeaf);
        leaves_[tm::node_leaf(node)]->write(out);
      } else {
        out.u8(kNodeTypeParent);
        parents_[node / 2]->write(out);
      }
    }
  });
}

Result<Bytes> RatchetTree::encode() const {
  tls::Writer w;
  write(w);
  return std::move(w).finish();
}

Result<RatchetTree> RatchetTree::read(tls::Reader& r) {
  TRY_ASSIGN(tls::Reader body, r.vector());
  RatchetTree tree;
  uint32_t node = 0;
  bool last_blank = true;
  while (!body.empty()) {
    TRY_ASSIGN(uint8_t present, body.u8());
    if (present > 1) return tls::malformed();
    last_blank = present == 0;
    if (tm::is_leaf(node)) {
      tree.leaves_.emplace_back();
    } else {
      tree.parents_.emplace_back();
    }
    if (present == 1) {
      TRY_ASSIGN(uint8_t type, body.u8());
      if (tm::is_leaf(node)) {
        if (type != kNodeTypeLeaf) return tls::malformed();
        TRY_ASSIGN(tree.leaves_.back(), LeafNode::read(body));
      } else {
        if (type != kNodeTypeParent) return tls::malformed();
        TRY_ASSIGN(tree.parents_.back(), ParentNode::read(body));
      }
    }
    // Checked per node, before the blanks of a huge tree are all held in memory.
    if (++node > tm::node_width(kMaxTreeLeaves)) return tree_too_large();
  }
  if (node == 0 || last_blank) return tls::malformed();
  // Pad with blanks up to the width of a full tree.
  uint32_t leaves = 1;
  while (tm::node_width(leaves) < node) leaves *= 2;
  // With 5 entries read, widths 1 and 3 are too small and 7 fits, so leaves is 4: leaves_ grows
  // from 3 to 4 and parents_ from 2 to 3.
  tree.leaves_.resize(leaves);
  tree.parents_.resize(leaves - 1);
  return tree;
}

Result<RatchetTree> RatchetTree::decode(ByteView data) {
  return tls::decode_all<RatchetTree>(data, [](tls::Reader& r) { return RatchetTree::read(r); });
}

// Entries vary in length, so the target cannot be indexed and the ones before it are stepped over
// in node order. Whatever follows the target is not looked at. Running out of entries first means
// the leaf was among the dropped trailing blanks, which gives nullopt just as a zero presence byte
// does.
Result<std::optional<LeafNode>> RatchetTree::read_leaf(ByteView encoded_tree, uint32_t leaf_index) {
  tls::Reader outer(encoded_tree);
  TRY_ASSIGN(tls::Reader body, outer.vector());
  const uint32_t target = tm::leaf_node(leaf_index);
  for (uint32_t node = 0; node <= target && !body.empty(); ++node) {
    TRY_ASSIGN(const uint8_t present, body.u8());
    if (present > 1) return tls::malformed();
    if (present == 0) continue;
    TRY_ASSIGN(const uint8_t type, body.u8());
    if (type != (tm::is_leaf(node) ? kNodeTypeLeaf : kNodeTypeParent)) return tls::malformed();
    if (node == target) {
      TRY_ASSIGN(LeafNode leaf, LeafNode::read(body));
      return std::optional<LeafNode>(std::move(leaf));
    }
    if (tm::is_leaf(node)) {
      TRY(LeafNode::skip(body));
    } else {
      // Only the framing of the three fields is read here; the order of the unmerged leaves is not
      // checked.
      TRY(body.opaque());  // encryption_key
      TRY(body.opaque());  // parent_hash
      TRY(body.vector());  // unmerged_leaves
    }
  }
  return std::optional<LeafNode>();
}

std::vector<uint32_t> RatchetTree::resolution(uint32_t node) const { return resolution(node, {}); }

// Descends through blank parents until it meets filled nodes. Take 4 leaves, nodes 3 and 1 blank,
// leaves 0 and 1 present, and node 5 filled with leaf 3 unmerged: the root resolves to {0, 2, 5,
// 6}. Excluding leaf 3 drops node 6 but keeps node 5, since exclusion applies to leaves and not to
// parents.
std::vector<uint32_t> RatchetTree::resolution(uint32_t node, const std::vector<uint32_t>& excluded) const {
  std::vector<uint32_t> out;
  if (tm::is_leaf(node)) {
    if (!is_blank(node) && !excludes(excluded, tm::node_leaf(node))) out.push_back(node);
    return out;
  }
  if (const ParentNode* p = parent(node)) {
    out.push_back(node);
    for (uint32_t leaf_index : p->unmerged_leaves) {
      if (!excludes(excluded, leaf_index)) out.push_back(tm::leaf_node(leaf_index));
    }
    return out;
  }
  out = resolution(tm::left(node), excluded);
  auto right = resolution(tm::right(node), excluded);
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

uint32_t RatchetTree::copath_child(uint32_t parent_node, uint32_t leaf_index) const {
  const uint32_t l = tm::left(parent_node);
  return tm::in_subtree(tm::leaf_node(leaf_index), l) ? tm::right(parent_node) : l;
}

// An empty resolution on the other side means nobody there needs a secret for this node, so it
// gets no key. merge_path matches its keys to this list by position.
std::vector<uint32_t> RatchetTree::filtered_direct_path(uint32_t leaf_index) const {
  std::vector<uint32_t> out;
  for (uint32_t node : tm::direct_path(tm::leaf_node(leaf_index), leaf_count())) {
    if (!resolution(copath_child(node, leaf_index)).empty()) out.push_back(node);
  }
  return out;
}

// A node's hash covers its whole subtree, so a change at a leaf outdates that leaf and its
// ancestors and nothing else. The resize makes room after growth; older entries stay valid because
// growing to the right does not renumber existing nodes.
void RatchetTree::forget_hashes(uint32_t leaf_index) {
  hashes_.resize(node_count());
  hashes_[tm::leaf_node(leaf_index)].clear();
  for (uint32_t node : tm::direct_path(tm::leaf_node(leaf_index), leaf_count())) hashes_[node].clear();
}

void RatchetTree::blank_direct_path(uint32_t leaf_index) {
  for (uint32_t node : tm::direct_path(tm::leaf_node(leaf_index), leaf_count())) parents_[node / 2].reset();
  forget_hashes(leaf_index);
}

Result<uint32_t> RatchetTree::add_leaf(LeafNode leaf) {
  uint32_t index = 0;
  while (index < leaf_count() && leaves_[index]) ++index;
  if (index == leaf_count()) {
    if (leaf_count() == kMaxTreeLeaves) return tree_too_large();
    // Doubling keeps the count a power of two. Going from 4 to 8 leaves, the old root 3 becomes
    // the left child of a new blank root 7.
    const uint32_t leaves = leaf_count() == 0 ? 1 : 2 * leaf_count();
    leaves_.resize(leaves);
    parents_.resize(leaves - 1);
  }
  for (uint32_t node : tm::direct_path(tm::leaf_node(index), leaf_count())) {
    if (auto& p = parents_[node / 2]) {
      auto& unmerged = p->unmerged_leaves;
      // upper_bound keeps the list ascending, as read demands: adding leaf 2 to {1, 5} gives {1,
      // 2, 5}.
      unmerged.insert(std::upper_bound(unmerged.begin(), unmerged.end(), index), index);
    }
  }
  leaves_[index] = std::move(leaf);
  forget_hashes(index);
  return index;
}

void RatchetTree::update_leaf(uint32_t leaf_index, LeafNode leaf) {
  leaves_[leaf_index] = std::move(leaf);
  blank_direct_path(leaf_index);
}

// Leaves the parents alone so that the keys merge_path has just stored survive; update_leaf would
// blank them.
void RatchetTree::set_leaf(uint32_t leaf_index, LeafNode leaf) {
  leaves_[leaf_index] = std::move(leaf);
  forget_hashes(leaf_index);
}

void RatchetTree::remove_leaf(uint32_t leaf_index) {
  leaves_[leaf_index].reset();
  // Has to run before truncate, which may cut away the very slots that leaf_index and its path
  // refer to.
  blank_direct_path(leaf_index);
  truncate();
}

void RatchetTree::truncate() {
  while (leaf_count() > 1) {
    // With 8 leaves and members at 0 and 1, the count goes 8, 4, 2 and stops there, because leaf 1
    // sits in the right half. One leaf remains at the least, even a blank one.
    const uint32_t half = leaf_count() / 2;
    bool right_empty = std::none_of(leaves_.begin() + half, leaves_.end(), [](const auto& l) { return l.has_value(); });
    if (!right_empty) break;
    leaves_.resize(half);
    parents_.resize(half - 1);
  }
  // Hashes of dropped nodes must go, or a tree that grows again would find old values in those
  // slots.
  if (hashes_.size() > node_count()) hashes_.resize(node_count());
}

Result<Bytes> RatchetTree::merge_path(uint32_t leaf_index, const std::vector<Bytes>& path_keys) {
  const std::vector<uint32_t> path = filtered_direct_path(leaf_index);
  // Tested before the first change, so a wrong number of keys leaves the tree as it was.
  if (path.size() != path_keys.size()) return core_failure("update path does not match the tree");
  blank_direct_path(leaf_index);
  for (std::size_t i = 0; i < path.size(); ++i) parents_[path[i] / 2] = ParentNode{path_keys[i], {}, {}};
  // Parent hashes chain from the root down: each node carries the hash of the next one above.
  Bytes above;
  // For path {1, 3}, node 3 gets an empty parent hash, node 1 gets the hash made from node 3, and
  // the hash made from node 1 is returned for the leaf. The order matters because parent_hash
  // reads the field set just before it.
  for (std::size_t i = path.size(); i-- > 0;) {
    ParentNode& p = *parents_[path[i] / 2];
    p.parent_hash = above;
    TRY_ASSIGN(Bytes sibling, hash_subtree(copath_child(path[i], leaf_index), {}, nullptr));
    TRY_ASSIGN(above, parent_hash(path[i], sibling));
  }
  return above;
}

Result<Bytes> RatchetTree::hash_subtree(uint32_t node, const std::vector<uint32_t>& excluded,
                                        std::vector<Bytes>* all) const {
  // The cache serves plain hashes only: exclusions change the result, and a request for all hashes
  // has to visit each node to fill its slot.
  if (excluded.empty() && !all && node < hashes_.size() && !hashes_[node].empty()) return hashes_[node];
  tls::Writer w;
  if (tm::is_leaf(node)) {
    const uint32_t index = tm::node_leaf(node);
    // An excluded leaf is hashed as if blank, and the parents above drop it from their unmerged
    // lists, so the result is that of the subtree without it.
    const LeafNode* l = excludes(excluded, index) ? nullptr : leaf(index);
    w.u8(kNodeTypeLeaf);
    w.u32(index);
    w.u8(l ? 1 : 0);
    if (l) l->write(w);
  } else {
    TRY_ASSIGN(Bytes left, hash_subtree(tm::left(node), excluded, all));
    TRY_ASSIGN(Bytes right, hash_subtree(tm::right(node), excluded, all));
    const ParentNode* p = parent(node);
    w.u8(kNodeTypeParent);
    w.u8(p ? 1 : 0);
    if (p) {
      if (excluded.empty()) {
        p->write(w);
      } else {
        ParentNode kept = *p;
        std::erase_if(kept.unmerged_leaves, [&](uint32_t i) { return excludes(excluded, i); });
        kept.write(w);
      }
    }
    w.opaque(left);
    w.opaque(right);
  }
  TRY_ASSIGN(Bytes input, std::move(w).finish());
  Bytes hash = digest(input);
  if (all) (*all)[node] = hash;
  // Results with exclusions stay out of the cache, where tree_hash would take them for the real
  // ones. This writes to hashes_ even though the method is const.
  if (excluded.empty()) {
    hashes_.resize(node_count());
    hashes_[node] = hash;
  }
  return hash;
}

Result<Bytes> RatchetTree::tree_hash() const {
  if (leaf_count() == 0) return core_failure("empty ratchet tree");
  return hash_subtree(tm::root(leaf_count()), {}, nullptr);
}

Result<std::vector<Bytes>> RatchetTree::tree_hashes() const {
  std::vector<Bytes> all(node_count());
  if (leaf_count() == 0) return all;
  TRY(hash_subtree(tm::root(leaf_count()), {}, &all));
  return all;
}

// The node must not be blank, since the pointer is used unchecked: merge_path has just filled it,
// and verify_parent_hashes skips blanks. Its own parent_hash is part of the input, which links the
// result to the nodes above.
Result<Bytes> RatchetTree::parent_hash(uint32_t parent_node, ByteView sibling_hash) const {
  const ParentNode& p = *parent(parent_node);
  tls::Writer w;
  w.opaque(p.encryption_key);
  w.opaque(p.parent_hash);
  w.opaque(sibling_hash);
  TRY_ASSIGN(Bytes input, std::move(w).finish());
  return digest(input);
}

// Whether some node D in the resolution of `child` carries the parent hash of `parent_node`
// (with the other child as sibling) and P's unmerged leaves under `child` are exactly the rest
// of that resolution.
Result<bool> RatchetTree::parent_hash_valid_from(uint32_t parent_node, uint32_t child,
                                                 const std::vector<Bytes>& hashes) const {
  const ParentNode& p = *parent(parent_node);
  const uint32_t sibling = child == tm::left(parent_node) ? tm::right(parent_node) : tm::left(parent_node);
  // The sibling's hash as it was when P was set: P's unmerged leaves blanked.
  bool touches_sibling = std::any_of(p.unmerged_leaves.begin(), p.unmerged_leaves.end(),
                                     [&](uint32_t i) { return tm::in_subtree(tm::leaf_node(i), sibling); });
  Bytes sibling_hash;
  // A new hash is needed only if an unmerged leaf lies on the sibling's side; otherwise there is
  // nothing to blank there and the hash computed earlier serves.
  if (touches_sibling) {
    TRY_ASSIGN(sibling_hash, hash_subtree(sibling, p.unmerged_leaves, nullptr));
  } else {
    sibling_hash = hashes[sibling];
  }
  TRY_ASSIGN(Bytes expected, parent_hash(parent_node, sibling_hash));

  std::vector<uint32_t> unmerged_under_child;
  for (uint32_t i : p.unmerged_leaves) {
    if (tm::in_subtree(tm::leaf_node(i), child)) unmerged_under_child.push_back(tm::leaf_node(i));
  }
  const std::vector<uint32_t> res = resolution(child);
  for (uint32_t d : res) {
    const Bytes* carried = nullptr;
    if (tm::is_leaf(d)) {
      // An unmerged entry may name a blank leaf in a tree that is not yet validated.
      const LeafNode* l = leaf(tm::node_leaf(d));
      if (l && l->source == LeafNodeSource::Commit) carried = &l->parent_hash;
    } else {
      carried = &parent(d)->parent_hash;
    }
    if (!carried || *carried != expected) continue;
    std::vector<uint32_t> rest;
    for (uint32_t n : res) {
      if (n != d) rest.push_back(n);
    }
    // A resolution lists a parent before its unmerged leaves, so it may be out of index order:
    // node 5 with leaf 2 unmerged gives {5, 4}. The other list is already ascending.
    std::sort(rest.begin(), rest.end());
    if (rest == unmerged_under_child) return true;
  }
  return false;
}

Result<void> RatchetTree::verify_parent_hashes() const {
  TRY_ASSIGN(std::vector<Bytes> hashes, tree_hashes());
  for (uint32_t node = 1; node < node_count(); node += 2) {
    if (!parent(node)) continue;
    TRY_ASSIGN(bool from_left, parent_hash_valid_from(node, tm::left(node), hashes));
    TRY_ASSIGN(bool from_right, parent_hash_valid_from(node, tm::right(node), hashes));
    // Equal answers mean that neither child matches or that both do, and both cases are refused.
    if (from_left == from_right) return invalid_tree("parent hash mismatch");
  }
  return {};
}

Result<void> RatchetTree::verify_structure() const {
  std::vector<ByteView> encryption_keys;
  std::vector<ByteView> signature_keys;
  for (uint32_t i = 0; i < leaf_count(); ++i) {
    if (const LeafNode* l = leaf(i)) {
      encryption_keys.push_back(l->encryption_key);
      signature_keys.push_back(l->signature_key);
    }
  }
  for (uint32_t node = 1; node < node_count(); node += 2) {
    // Parent keys join the same list as leaf keys, so a key shared between a leaf and a parent is
    // found too.
    if (const ParentNode* p = parent(node)) encryption_keys.push_back(p->encryption_key);
  }
  if (has_repeats(encryption_keys)) return invalid_tree("repeated encryption key");
  if (has_repeats(signature_keys)) return invalid_tree("repeated signature key");
  for (uint32_t node = 1; node < node_count(); node += 2) {
    const ParentNode* p = parent(node);
    if (!p) continue;
    for (uint32_t i : p->unmerged_leaves) {
      const uint32_t leaf_at = tm::leaf_node(i);
      // The climb below starts at this leaf and ends at node, so the leaf must lie inside the tree
      // and under node for the loop to meet its end.
      if (i >= leaf_count() || !tm::in_subtree(leaf_at, node) || !leaf(i)) {
        return invalid_tree("unmerged leaf is not a member below its parent");
      }
      for (uint32_t between = tm::parent(leaf_at, leaf_count()); between != node;
           between = tm::parent(between, leaf_count())) {
        const ParentNode* q = parent(between);
        // Blank nodes on the way have no list and are passed over. If node 7 lists leaf 0, then
        // nodes 1 and 3 must list it too when they are filled.
        if (q && !contains(q->unmerged_leaves, i)) return invalid_tree("unmerged leaf missing below its parent");
      }
    }
  }
  return {};
}

Result<void> validate_tree(const RatchetTree& tree, ByteView group_id,
                           const std::vector<Extension>& group_extensions) {
  if (tree.leaf_count() == 0) return core_failure("invalid ratchet tree: empty");
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* l = tree.leaf(i);
    if (!l) continue;
    LeafNodeCheck check{l->source, group_id, i, &group_extensions, std::nullopt};
    TRY(validate_leaf_node(*l, check));
  }
  // Comes before the parent hashes because that check works from the unmerged lists, which this
  // step has shown to name present leaves below their parents.
  TRY(tree.verify_structure());
  return tree.verify_parent_hashes();
}

}  // namespace nalvek::mls
