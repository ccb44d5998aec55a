/*
 * Derives per-message keys for each leaf from one encryption secret and discards secrets as they
 * are used. The first use of a leaf splits the stored tree secrets down to it and creates its
 * handshake and application ratchets, which later calls find in ratchets_. Sending advances a
 * ratchet at once, while receiving takes two calls: receiving_key computes a key without moving
 * the ratchet, and consume then advances it or deletes the kept key. The whole state can be
 * written out and read back.
 */
#include "mls/secret_tree.h"

#include "mls/labels.h"

namespace nalvek::mls {
namespace {

// Counts trailing one bits: node 4 gives 0, node 5 gives 1 and node 3 gives 2. Callers shift by
// one less than this, so they must not pass a leaf.
uint32_t level(uint32_t node) {
  uint32_t k = 0;
  while ((node >> k) & 1) ++k;
  return k;
}

// Trees never hold more leaves than a ratchet tree can: the node width then fits 31 bits.
constexpr uint32_t kMaxLeaves = 1u << 30;

// Finds the largest power of two within the node width: 8 leaves give width 15, k = 3 and root 7,
// and one leaf gives root 0.
uint32_t root_of(uint32_t leaf_count) {
  const uint64_t width = leaf_count == 0 ? 0 : 2 * static_cast<uint64_t>(leaf_count) - 1;
  uint32_t k = 0;
  while ((uint64_t{1} << (k + 1)) <= width) ++k;
  return (1u << k) - 1;
}

// The type sits in the low bit below the leaf index. write stores this number, so its layout is
// part of the saved form.
uint64_t ratchet_slot(uint32_t leaf, RatchetType type) {
  return (static_cast<uint64_t>(leaf) << 1) | static_cast<uint64_t>(type);
}

struct Step {
  SecretBytes key;
  SecretBytes nonce;
  SecretBytes next_secret;
};

Result<Step> step(ByteView secret, uint32_t generation) {
  Step s;
  TRY_ASSIGN(s.nonce, derive_tree_secret(secret, "nonce", generation, kAeadNonceSize));
  TRY_ASSIGN(s.key, derive_tree_secret(secret, "key", generation, kAeadKeySize));
  TRY_ASSIGN(s.next_secret, derive_tree_secret(secret, "secret", generation, kHashSize));
  return s;
}

Error generation_error(const char* why) { return core_failure(std::string("message key ") + why); }

}  // namespace

SecretTree::SecretTree(ByteView encryption_secret, uint32_t leaf_count, RatchetLimits limits)
    : leaf_count_(leaf_count), limits_(limits) {
  if (leaf_count > 0) nodes_.emplace(root_of(leaf_count), SecretBytes(encryption_secret));
}

Result<void> SecretTree::derive_leaf(uint32_t leaf) {
  const uint32_t target = 2 * leaf;
  // Walk down from the root to the nearest stored ancestor, then split towards the leaf.
  uint32_t node = root_of(leaf_count_);
  while (node != target && !nodes_.count(node)) {
    const uint32_t k = level(node);
    // From node 3, at level 2, flipping with 2 leads to the left child 1 and flipping with 6 to
    // the right child 5.
    node = target < node ? node ^ (1u << (k - 1)) : node ^ (3u << (k - 1));
  }
  auto found = nodes_.find(node);
  // The walk reached the leaf without meeting a stored secret, so its secrets were used up before.
  if (found == nodes_.end()) return generation_error("already consumed");
  SecretBytes secret = std::move(found->second);
  // The ancestor's secret is removed and only the siblings off the path are stored. With 4 leaves,
  // the first use of leaf 0 leaves nodes 5 and 2, from which leaf 0 cannot be derived again.
  nodes_.erase(found);
  while (node != target) {
    const uint32_t k = level(node);
    const uint32_t left = node ^ (1u << (k - 1));
    const uint32_t right = node ^ (3u << (k - 1));
    TRY_ASSIGN(SecretBytes left_secret, expand_with_label(secret, "tree", ByteView(
                   reinterpret_cast<const uint8_t*>("left"), 4), kHashSize));
    TRY_ASSIGN(SecretBytes right_secret, expand_with_label(secret, "tree", ByteView(
                   reinterpret_cast<const uint8_t*>("right"), 5), kHashSize));
    if (target < node) {
      nodes_.insert_or_assign(right, std::move(right_secret));
      secret = std::move(left_secret);
      node = left;
    } else {
      nodes_.insert_or_assign(left, std::move(left_secret));
      secret = std::move(right_secret);
      node = right;
    }
  }
  Ratchet handshake, application;
  TRY_ASSIGN(handshake.secret, expand_with_label(secret, "handshake", {}, kHashSize));
  TRY_ASSIGN(application.secret, expand_with_label(secret, "application", {}, kHashSize));
  ratchets_.insert_or_assign(ratchet_slot(leaf, RatchetType::Handshake), std::move(handshake));
  ratchets_.insert_or_assign(ratchet_slot(leaf, RatchetType::Application), std::move(application));
  return {};
}

Result<SecretTree::Ratchet*> SecretTree::ratchet(uint32_t leaf, RatchetType type) {
  if (leaf >= leaf_count_) return generation_error("names a leaf outside the tree");
  auto found = ratchets_.find(ratchet_slot(leaf, type));
  if (found == ratchets_.end()) {
    TRY(derive_leaf(leaf));
    found = ratchets_.find(ratchet_slot(leaf, type));
  }
  return &found->second;
}

Result<RatchetKey> SecretTree::next_sending_key(uint32_t leaf, RatchetType type) {
  TRY_ASSIGN(Ratchet* r, ratchet(leaf, type));
  // next is 64 bits wide so that it can stand one past the last 32-bit generation instead of
  // wrapping to 0 and repeating keys.
  if (r->next > UINT32_MAX) return generation_error("generations exhausted");
  const auto generation = static_cast<uint32_t>(r->next);
  TRY_ASSIGN(Step s, step(r->secret, generation));
  r->secret = std::move(s.next_secret);
  r->next += 1;
  return RatchetKey{generation, std::move(s.key), std::move(s.nonce), {}};
}

Result<RatchetKey> SecretTree::receiving_key(uint32_t leaf, RatchetType type, uint32_t generation) {
  TRY_ASSIGN(Ratchet* r, ratchet(leaf, type));
  if (generation < r->next) {
    auto kept = r->kept.find(generation);
    if (kept == r->kept.end()) return generation_error("is too old or already used");
    // The kept key stays in place until consume erases it; next_secret is empty because the
    // ratchet has already moved past this generation.
    return RatchetKey{generation, kept->second.key, kept->second.nonce, {}};
  }
  if (generation - r->next > limits_.maximum_forward_distance) {
    return generation_error("is too far ahead");
  }
  // Works on a copy, so a message that turns out not to decrypt leaves the ratchet where it was.
  // With next at 5 and generation 8, the loop steps over 5, 6 and 7.
  SecretBytes secret = r->secret;
  for (uint64_t g = r->next; g < generation; ++g) {
    TRY_ASSIGN(secret, derive_tree_secret(secret, "secret", static_cast<uint32_t>(g), kHashSize));
  }
  TRY_ASSIGN(Step s, step(secret, generation));
  return RatchetKey{generation, std::move(s.key), std::move(s.nonce), std::move(s.next_secret)};
}

Result<void> SecretTree::consume(uint32_t leaf, RatchetType type, const RatchetKey& key) {
  const uint32_t generation = key.generation;
  TRY_ASSIGN(Ratchet* r, ratchet(leaf, type));
  if (generation < r->next) {
    r->kept.erase(generation);
    return {};
  }
  if (generation - r->next > limits_.maximum_forward_distance) {
    return generation_error("is too far ahead");
  }
  while (r->next <= generation) {
    const auto g = static_cast<uint32_t>(r->next);
    // Reuses the secret that receiving_key already derived for this generation. Without one, the
    // step below derives it again.
    if (g == generation && !key.next_secret.empty()) {
      r->secret = key.next_secret;
      r->next += 1;
      break;
    }
    TRY_ASSIGN(Step s, step(r->secret, g));
    // With a tolerance of 2 and generation 8, the keys of 6 and 7 are kept for late messages and
    // that of 5 is not. The key of 8 itself is never stored, as it has just been used.
    if (g != generation && generation - g <= limits_.out_of_order_tolerance) {
      r->kept.insert_or_assign(g, KeyNonce{std::move(s.key), std::move(s.nonce)});
    }
    r->secret = std::move(s.next_secret);
    r->next += 1;
  }
  // Keys more than the tolerated distance behind the newest generation are dropped.
  while (!r->kept.empty() && generation - r->kept.begin()->first > limits_.out_of_order_tolerance) {
    r->kept.erase(r->kept.begin());
  }
  return {};
}

void SecretTree::write(tls::Writer& w) const {
  w.u32(leaf_count_);
  w.u32(limits_.out_of_order_tolerance);
  w.u32(limits_.maximum_forward_distance);
  w.vector([&](tls::Writer& out) {
    for (const auto& [index, secret] : nodes_) {
      out.u32(index);
      out.opaque(secret);
    }
  });
  w.vector([&](tls::Writer& out) {
    for (const auto& [slot, r] : ratchets_) {
      out.u64(slot);
      out.opaque(r.secret);
      out.u64(r.next);
      out.vector([&](tls::Writer& keys) {
        for (const auto& [generation, kn] : r.kept) {
          keys.u32(generation);
          // Keys and nonces are written without a length, so read must take the same fixed sizes
          // in the same order.
          keys.raw(kn.key);
          keys.raw(kn.nonce);
        }
      });
    }
  });
}

Result<SecretTree> SecretTree::read(tls::Reader& r) {
  SecretTree t;
  TRY_ASSIGN(t.leaf_count_, r.u32());
  // Keeps the width computed in root_of, and the node indices derived from it, within 31 bits.
  if (t.leaf_count_ > kMaxLeaves) return tls::malformed();
  TRY_ASSIGN(t.limits_.out_of_order_tolerance, r.u32());
  TRY_ASSIGN(t.limits_.maximum_forward_distance, r.u32());
  TRY_ASSIGN(tls::Reader nodes, r.vector());
  while (!nodes.empty()) {
    TRY_ASSIGN(uint32_t index, nodes.u32());
    TRY_ASSIGN(ByteView secret, nodes.opaque());
    t.nodes_.insert_or_assign(index, SecretBytes(secret));
  }
  TRY_ASSIGN(tls::Reader ratchets, r.vector());
  while (!ratchets.empty()) {
    TRY_ASSIGN(uint64_t slot, ratchets.u64());
    Ratchet ratchet;
    TRY_ASSIGN(ByteView secret, ratchets.opaque());
    ratchet.secret = SecretBytes(secret);
    TRY_ASSIGN(ratchet.next, ratchets.u64());
    TRY_ASSIGN(tls::Reader keys, ratchets.vector());
    while (!keys.empty()) {
      TRY_ASSIGN(uint32_t generation, keys.u32());
      TRY_ASSIGN(ByteView key, keys.raw(kAeadKeySize));
      TRY_ASSIGN(ByteView nonce, keys.raw(kAeadNonceSize));
      ratchet.kept.insert_or_assign(generation, KeyNonce{SecretBytes(key), SecretBytes(nonce)});
    }
    t.ratchets_.insert_or_assign(slot, std::move(ratchet));
  }
  return t;
}

}  // namespace nalvek::mls
