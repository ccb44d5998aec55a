/*
 * Carries one commit's fresh key material from the committer to the rest of the group. The
 * committer runs prepare_update_path, which builds a chain of path secrets and merges the public
 * keys, then encrypt_update_path. A receiver runs merge_update_path first and decrypt_update_path
 * second, because the latter checks derived keys against the merged tree. Both sides walk the same
 * filtered direct path from the leaf upwards, match nodes and ciphertexts by position, and end
 * with the same commit secret.
 */
#include "mls/treekem.h"

#include <algorithm>

#include "crypto/hpke.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "mls/tree_math.h"

namespace nalvek::mls {
namespace tm = tree_math;
namespace {

constexpr std::string_view kUpdatePathLabel = "UpdatePathNode";

Error bad_path(const char* why) { return core_failure(std::string("invalid update path: ") + why); }

Result<SecretBytes> next_path_secret(ByteView path_secret) { return derive_secret(path_secret, "path"); }

// Whether a public key occurs anywhere in the tree, apart from node `skip`.
bool key_in_tree(const RatchetTree& tree, ByteView key, uint32_t skip) {
  for (uint32_t node = 0; node < tree.node_count(); ++node) {
    if (node == skip) continue;
    ByteView k = tree.encryption_key(node);
    // Blank nodes yield an empty key and are passed over, so a blank is not taken for a match.
    if (!k.empty() && std::equal(k.begin(), k.end(), key.begin(), key.end())) return true;
  }
  return false;
}

}  // namespace

// node_secret = DeriveSecret(path_secret, "node"); the node's key pair is DeriveKeyPair of it.
Result<crypto::hpke::KeyPair> derive_node_key_pair(ByteView path_secret) {
  TRY_ASSIGN(SecretBytes node_secret, derive_secret(path_secret, "node"));
  return crypto::hpke::derive_key_pair(node_secret);
}

void write_hpke_ciphertext(tls::Writer& w, const HpkeCiphertext& c) {
  w.opaque(c.kem_output);
  w.opaque(c.ciphertext);
}

Result<HpkeCiphertext> read_hpke_ciphertext(tls::Reader& r) {
  HpkeCiphertext c;
  TRY_ASSIGN(c.kem_output, r.opaque_bytes());
  TRY_ASSIGN(c.ciphertext, r.opaque_bytes());
  return c;
}

void UpdatePath::write(tls::Writer& w) const {
  leaf_node.write(w);
  w.vector_of(nodes, [](tls::Writer& out, const UpdatePathNode& n) {
    out.opaque(n.encryption_key);
    out.vector_of(n.encrypted_path_secret, write_hpke_ciphertext);
  });
}

Result<UpdatePath> UpdatePath::read(tls::Reader& r) {
  UpdatePath p;
  TRY_ASSIGN(p.leaf_node, LeafNode::read(r));
  TRY_ASSIGN(p.nodes, tls::read_vector<UpdatePathNode>(r, [](tls::Reader& in) -> Result<UpdatePathNode> {
               UpdatePathNode n;
               TRY_ASSIGN(n.encryption_key, in.opaque_bytes());
               TRY_ASSIGN(n.encrypted_path_secret, tls::read_vector<HpkeCiphertext>(in, read_hpke_ciphertext));
               return n;
             }));
  return p;
}

const SecretBytes* TreePrivateKeys::key_for(uint32_t node) const {
  // The leaf key is held outside path_keys, so it needs its own test. The returned pointer refers
  // into this object and must not outlive a change to it.
  if (node == tm::leaf_node(leaf_index)) return &leaf_key;
  auto it = path_keys.find(node);
  return it == path_keys.end() ? nullptr : &it->second;
}

bool TreePrivateKeys::consistent_with(const RatchetTree& tree) const {
  // Recomputes the public key from the private one. A blank node or a failed derivation counts as
  // a mismatch, so one leftover key for a blanked parent makes the whole set inconsistent.
  auto matches = [&](uint32_t node, const SecretBytes& key) {
    ByteView expected = tree.encryption_key(node);
    auto derived = crypto::x25519_public(key);
    return !expected.empty() && derived.ok() &&
           std::equal(expected.begin(), expected.end(), derived.value().begin(), derived.value().end());
  };
  if (!matches(tm::leaf_node(leaf_index), leaf_key)) return false;
  return std::all_of(path_keys.begin(), path_keys.end(), [&](const auto& e) { return matches(e.first, e.second); });
}

void TreePrivateKeys::drop_stale(const RatchetTree& before, const RatchetTree& after) {
  std::erase_if(path_keys, [&](const auto& e) {
    const ByteView was = before.encryption_key(e.first);
    const ByteView is = after.encryption_key(e.first);
    return is.empty() || !std::equal(was.begin(), was.end(), is.begin(), is.end());
  });
}

void TreePrivateKeys::write(tls::Writer& w) const {
  w.u32(leaf_index);
  w.opaque(leaf_key);
  w.vector([&](tls::Writer& out) {
    for (const auto& [node, key] : path_keys) {
      out.u32(node);
      out.opaque(key);
    }
  });
}

Result<TreePrivateKeys> TreePrivateKeys::read(tls::Reader& r) {
  TreePrivateKeys keys;
  TRY_ASSIGN(keys.leaf_index, r.u32());
  TRY_ASSIGN(ByteView leaf_key, r.opaque());
  keys.leaf_key = SecretBytes(leaf_key);
  TRY_ASSIGN(tls::Reader body, r.vector());
  while (!body.empty()) {
    TRY_ASSIGN(uint32_t node, body.u32());
    TRY_ASSIGN(ByteView key, body.opaque());
    // A node index listed twice is rejected; emplace would otherwise keep the first key and
    // silently ignore the second.
    if (!keys.path_keys.emplace(node, SecretBytes(key)).second) return tls::malformed();
  }
  return keys;
}

const SecretBytes* PreparedPath::path_secret_at(uint32_t node) const {
  auto it = std::find(nodes.begin(), nodes.end(), node);
  return it == nodes.end() ? nullptr : &path_secrets[it - nodes.begin()];
}

Result<PreparedPath> prepare_update_path(RatchetTree& tree, uint32_t leaf_index, LeafNode leaf,
                                         ByteView signature_seed, ByteView group_id) {
  PreparedPath out;
  out.leaf_index = leaf_index;
  out.keys.leaf_index = leaf_index;
  out.nodes = tree.filtered_direct_path(leaf_index);

  TRY_ASSIGN(crypto::hpke::KeyPair leaf_pair, crypto::hpke::generate_key_pair());
  out.keys.leaf_key = std::move(leaf_pair.private_key);
  leaf.encryption_key = std::move(leaf_pair.public_key);

  SecretBytes secret(kHashSize);
  TRY(crypto::random_bytes(secret.span()));
  std::vector<Bytes> public_keys;
  for (uint32_t node : out.nodes) {
    TRY_ASSIGN(crypto::hpke::KeyPair pair, derive_node_key_pair(secret));
    public_keys.push_back(pair.public_key);
    out.path.nodes.push_back(UpdatePathNode{std::move(pair.public_key), {}});
    out.keys.path_keys[node] = std::move(pair.private_key);
    // Derived before `secret` is moved away. A holder of one path secret can compute those above
    // it, but not those below.
    TRY_ASSIGN(SecretBytes next, next_path_secret(secret));
    out.path_secrets.push_back(std::move(secret));
    secret = std::move(next);
  }
  // One derivation past the root's path secret.
  out.commit_secret = std::move(secret);

  // The order matters: merging the new public keys yields the parent hash, and the signature must
  // cover that hash and the commit source, so both are set before signing.
  TRY_ASSIGN(leaf.parent_hash, tree.merge_path(leaf_index, public_keys));
  leaf.source = LeafNodeSource::Commit;
  TRY(leaf.sign(signature_seed, group_id, leaf_index));
  tree.set_leaf(leaf_index, leaf);
  out.path.leaf_node = std::move(leaf);
  return out;
}

Result<void> encrypt_update_path(const RatchetTree& tree, PreparedPath& prepared, ByteView group_context,
                                 const std::vector<uint32_t>& new_leaves) {
  for (std::size_t i = 0; i < prepared.nodes.size(); ++i) {
    // In a full four-leaf tree with sender leaf 0, the path is nodes 1 and 3 and the copath
    // children are 2 and 5, so the secret of node 1 goes to node 2 and that of node 3 to node 5.
    const uint32_t copath = tree.copath_child(prepared.nodes[i], prepared.leaf_index);
    auto& encrypted = prepared.path.nodes[i].encrypted_path_secret;
    encrypted.clear();
    // The receiver recomputes this list and picks its ciphertext by position, so both sides must
    // use the same order and the same new_leaves.
    for (uint32_t target : tree.resolution(copath, new_leaves)) {
      TRY_ASSIGN(HpkeCiphertext c, encrypt_with_label(tree.encryption_key(target), kUpdatePathLabel,
                                                      group_context, prepared.path_secrets[i]));
      encrypted.push_back(std::move(c));
    }
  }
  return {};
}

Result<void> merge_update_path(RatchetTree& tree, uint32_t sender, const UpdatePath& path, ByteView group_id,
                               const std::vector<Extension>& group_extensions) {
  const LeafNode* old_leaf = tree.leaf(sender);
  if (!old_leaf) return bad_path("sender is not a member");
  const LeafNode& leaf = path.leaf_node;
  TRY(validate_leaf_node(leaf, LeafNodeCheck{LeafNodeSource::Commit, group_id, sender, &group_extensions, {}}));

  // Every key the path brings must be new to the group. An external joiner's leaf was placed in
  // the tree just before, exactly as the path carries it; that copy does not count.
  const uint32_t own_node = *old_leaf == leaf ? tm::leaf_node(sender) : tree.node_count();
  std::vector<Bytes> keys{leaf.encryption_key};
  for (const UpdatePathNode& n : path.nodes) keys.push_back(n.encryption_key);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (key_in_tree(tree, keys[i], own_node) || std::count(keys.begin(), keys.end(), keys[i]) > 1) {
      return bad_path("encryption key is not new");
    }
  }
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* other = tree.leaf(i);
    if (i != sender && other && other->signature_key == leaf.signature_key) {
      return bad_path("signature key belongs to another member");
    }
  }

  keys.erase(keys.begin());
  TRY_ASSIGN(Bytes parent_hash, tree.merge_path(sender, keys));
  // Ties the parent hash in the leaf to the parent keys just merged, so a path whose keys do not
  // belong to this leaf fails here.
  if (parent_hash != leaf.parent_hash) return bad_path("parent hash mismatch");
  tree.set_leaf(sender, leaf);
  return {};
}

Result<SecretBytes> apply_path_secret(const RatchetTree& tree, uint32_t sender, uint32_t node,
                                      ByteView path_secret, TreePrivateKeys& keys) {
  const std::vector<uint32_t> path = tree.filtered_direct_path(sender);
  auto at = std::find(path.begin(), path.end(), node);
  if (at == path.end()) return bad_path("path secret for a node off the path");
  SecretBytes secret(path_secret);
  // Keys are stored node by node, so a mismatch higher up leaves the lower ones already written to
  // `keys`. After the last node `secret` has moved one derivation further, which makes it the
  // commit secret.
  for (; at != path.end(); ++at) {
    TRY_ASSIGN(crypto::hpke::KeyPair pair, derive_node_key_pair(secret));
    ByteView expected = tree.encryption_key(*at);
    if (!std::equal(expected.begin(), expected.end(), pair.public_key.begin(), pair.public_key.end())) {
      return bad_path("derived key does not match the path");
    }
    keys.path_keys[*at] = std::move(pair.private_key);
    TRY_ASSIGN(secret, next_path_secret(secret));
  }
  return secret;
}

Result<DecryptedPath> decrypt_update_path(const RatchetTree& tree, uint32_t sender, const UpdatePath& path,
                                          ByteView group_context, const std::vector<uint32_t>& new_leaves,
                                          TreePrivateKeys& keys) {
  const std::vector<uint32_t> nodes = tree.filtered_direct_path(sender);
  if (nodes.size() != path.nodes.size()) return bad_path("wrong number of nodes");
  const uint32_t mine = tm::leaf_node(keys.leaf_index);
  std::optional<DecryptedPath> found;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const uint32_t copath = tree.copath_child(nodes[i], sender);
    const std::vector<uint32_t> targets = tree.resolution(copath, new_leaves);
    const auto& encrypted = path.nodes[i].encrypted_path_secret;
    // Checked even after the secret is found, so success at a lower node does not hide a wrong
    // count above it. With sender leaf 0 and member leaf 3 of four, node 6 is not below copath
    // child 2 but is below 5, so the secret of node 3 is the one decrypted.
    if (encrypted.size() != targets.size()) return bad_path("wrong number of encrypted path secrets");
    if (found || !tm::in_subtree(mine, copath)) continue;
    for (std::size_t j = 0; j < targets.size(); ++j) {
      const SecretBytes* key = keys.key_for(targets[j]);
      // Targets whose key this member lacks are skipped. Once a held key is found, a failed
      // decryption ends the call rather than trying another target.
      if (!key) continue;
      TRY_ASSIGN(Bytes secret, decrypt_with_label(*key, kUpdatePathLabel, group_context, encrypted[j]));
      SecretBytes path_secret(secret);
      secure_zero(secret.data(), secret.size());
      // The merge blanked or replaced the sender's whole direct path: the keys held there are
      // stale, apart from those the path secret gives again.
      TreePrivateKeys updated = keys;
      // Erases over the unfiltered path, since apply_path_secret would not overwrite keys at nodes
      // the filter leaves out.
      for (uint32_t node : tm::direct_path(tm::leaf_node(sender), tree.leaf_count())) updated.path_keys.erase(node);
      TRY_ASSIGN(SecretBytes commit_secret, apply_path_secret(tree, sender, nodes[i], path_secret, updated));
      // Stored only now, so a failure in apply_path_secret leaves the caller's keys as they were.
      keys = std::move(updated);
      found = DecryptedPath{std::move(path_secret), std::move(commit_secret)};
      break;
    }
    if (!found) return bad_path("no key to decrypt the path secret");
  }
  // Reached when no copath subtree holds this leaf, for instance when `keys` belongs to the sender
  // itself.
  if (!found) return bad_path("no path secret for this member");
  return std::move(*found);
}

}  // namespace nalvek::mls
