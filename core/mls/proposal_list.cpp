/*
 * Checks the proposals of a commit and applies them to the ratchet tree and the group's
 * extensions. A first pass sorts the entries by type and refuses forbidden combinations without
 * changing anything; after it, extensions, updates, removes and adds are applied in that order.
 * The later steps edit in place and can still fail midway, so callers must pass a tree and context
 * they can discard on error. Added packages are returned as pointers into the proposals, which
 * therefore have to outlive the result.
 */
#include "mls/proposal_list.h"

#include <algorithm>
#include <set>

namespace nalvek::mls {
namespace {

Error invalid(const char* why) { return core_failure(std::string("invalid proposal list: ") + why); }

bool supports(const LeafNode& leaf, uint16_t extension_type) {
  const auto& listed = leaf.capabilities.extensions;
  return is_default_extension(extension_type) ||
         std::find(listed.begin(), listed.end(), extension_type) != listed.end();
}

// Keys must be unique in the group: a signature key among the other members, an encryption key
// at every node, parents included (so an Update must also bring a key other than its old one).
bool keys_in_use(const RatchetTree& tree, const LeafNode& leaf, std::optional<uint32_t> own_leaf) {
  return tree.uses_signature_key(leaf.signature_key, own_leaf) || tree.uses_encryption_key(leaf.encryption_key);
}

}  // namespace

bool AppliedProposals::removes(uint32_t leaf) const {
  return std::find(removed_leaves.begin(), removed_leaves.end(), leaf) != removed_leaves.end();
}

Result<AppliedProposals> apply_proposals(RatchetTree& tree, GroupContext& context,
                                         const std::vector<ProposalEntry>& entries,
                                         std::optional<uint32_t> committer, uint64_t now) {
  AppliedProposals out;
  // An empty commit and an external commit need a path from the start. Updates, removes and
  // extension changes turn the flag on below, while a member's commit holding just adds or PSKs
  // leaves it off.
  out.path_required = entries.empty() || !committer;
  std::set<uint32_t> touched;  // leaves updated or removed
  const Proposal* extensions = nullptr;
  std::vector<const ProposalEntry*> updates, removes, adds;

  for (const ProposalEntry& e : entries) {
    const Proposal& p = *e.proposal;
    switch (p.type) {
      case ProposalType::Add:
        adds.push_back(&e);
        break;
      case ProposalType::Update:
        if (!committer) return invalid("update in an external commit");
        if (e.sender == *committer) return invalid("committer updates itself by proposal");
        // The insert reports false when the leaf is already in the set, so two updates, two
        // removes, or an update and a remove of the same leaf are refused in either order.
        if (!touched.insert(e.sender).second) return invalid("leaf changed twice");
        updates.push_back(&e);
        out.path_required = true;
        break;
      case ProposalType::Remove:
        if (committer && p.removed == *committer) return invalid("committer removes itself");
        if (!tree.leaf(p.removed)) return invalid("removal of a blank leaf");
        if (!touched.insert(p.removed).second) return invalid("leaf changed twice");
        removes.push_back(&e);
        out.path_required = true;
        break;
      case ProposalType::PreSharedKey:
        if (p.psk.type == PskId::Type::Resumption && p.psk.usage != 1) return invalid("PSK usage not allowed");
        // The comparison covers the whole identifier, nonce included, so the same psk_id with a
        // different nonce is not a duplicate.
        if (std::find(out.psks.begin(), out.psks.end(), p.psk) != out.psks.end()) return invalid("PSK twice");
        out.psks.push_back(p.psk);
        break;
      case ProposalType::ExternalInit:
        if (committer) return invalid("external init from a member");
        if (out.external_init) return invalid("external init twice");
        out.external_init = p.kem_output;
        break;
      case ProposalType::GroupContextExtensions:
        if (!committer) return invalid("extensions in an external commit");
        if (extensions) return invalid("extensions twice");
        extensions = &p;
        out.path_required = true;
        break;
      case ProposalType::ReInit:
        return invalid("reinitialisation is not supported");
    }
  }
  // These two checks wait until the loop ends because an external init may stand anywhere in the
  // list.
  if (!committer && !out.external_init) return invalid("external commit without external init");
  if (!committer && !adds.empty()) return invalid("add in an external commit");

  if (extensions) {
    for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
      const LeafNode* leaf = tree.leaf(i);
      // Blank leaves have nobody to ask. Removed members are about to leave, and updated ones are
      // judged below by their new leaf, so their old capabilities must not block the change.
      if (!leaf || touched.count(i)) continue;
      for (const Extension& x : extensions->extensions) {
        if (!supports(*leaf, x.type)) return invalid("a member does not support a group extension");
      }
    }
    // Must be set before the updates and adds, whose leaves are validated against the new
    // extensions rather than the old ones.
    context.extensions = extensions->extensions;
  }
  for (const ProposalEntry* e : updates) {
    const LeafNode& leaf = e->proposal->leaf_node;
    if (!tree.leaf(e->sender)) return invalid("update from a blank leaf");
    TRY(validate_leaf_node(leaf, LeafNodeCheck{LeafNodeSource::Update, context.group_id, e->sender,
                                               &context.extensions, {}}));
    // Each update goes into the tree before the next one is checked, so two updates bringing the
    // same key collide here. The sender's own leaf is exempt for the signature key, which an
    // update may keep.
    if (keys_in_use(tree, leaf, e->sender)) return invalid("updated leaf's keys are already in the group");
    tree.update_leaf(e->sender, leaf);
  }
  for (const ProposalEntry* e : removes) {
    // Removal precedes the adds, so a leaf key of a departing member does not block a new member
    // who brings the same one, as when a client is removed and added again in one commit.
    tree.remove_leaf(e->proposal->removed);
    out.removed_leaves.push_back(e->proposal->removed);
  }
  for (const ProposalEntry* e : adds) {
    const KeyPackage& package = e->proposal->key_package;
    TRY(validate_key_package(package, now));
    if (!context.extensions.empty()) {
      // Group id and index stay empty because a key package signature does not cover them. The
      // clock is left out too, since the call above already received it.
      TRY(validate_leaf_node(package.leaf_node, LeafNodeCheck{LeafNodeSource::KeyPackage, {}, 0,
                                                              &context.extensions, {}}));
    }
    if (keys_in_use(tree, package.leaf_node, std::nullopt)) return invalid("added member's keys are already in the group");
    TRY_ASSIGN(const uint32_t leaf, tree.add_leaf(package.leaf_node));
    // Both vectors grow together, so index i in one matches index i in the other.
    out.added_leaves.push_back(leaf);
    out.added_packages.push_back(&package);
  }
  return out;
}

}  // namespace nalvek::mls
