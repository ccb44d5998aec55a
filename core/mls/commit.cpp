/*
 * Moves a group from one epoch to the next, both for commits made here and for commits received.
 * Each path clones the current state, applies the proposals to the clone's tree and context,
 * raises the epoch, processes the update path if there is one, and then runs the shared key
 * schedule step. The current state is only read, so an error at any point simply drops the clone.
 * Maker and receiver must perform the tree changes in the same order, because the tree hash feeds
 * the context from which all the new secrets and the confirmation tag are derived.
 */
#include "mls/commit.h"

#include "mls/group_info.h"
#include "mls/labels.h"
#include "mls/proposal_list.h"
#include "mls/tree_math.h"

namespace nalvek::mls {
namespace {

Error commit_error(const char* why) { return core_failure(std::string("commit rejected: ") + why); }

// Collects the differences of all bytes before deciding, so the running time does not show where
// two tags first differ. Only a length mismatch returns early.
bool equal_constant_time(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

// What the key schedule yields beyond the new state itself: the tag goes into the commit or is
// compared with the received one, and the joiner secret is needed to seal a Welcome.
struct EpochStep {
  Bytes confirmation_tag;
  SecretBytes joiner_secret;
};

// Moves `next` (tree, extensions and epoch already updated) into its epoch: transcript hashes,
// key schedule and confirmation tag.
Result<EpochStep> enter_next_epoch(GroupState& next, const GroupState& current, const AuthenticatedContent& content,
                                   ByteView init_secret, ByteView commit_secret, ByteView psk_secret) {
  // The transcript input contains the signature, so a commit being made must be signed before this
  // function is called. The confirmation tag is not part of it, as it is only derived below.
  TRY_ASSIGN(const Bytes input, content.confirmed_transcript_input());
  // Must be set before the context is encoded, since both secret derivations take the encoded
  // context as input.
  next.context.confirmed_transcript_hash = confirmed_transcript_hash(current.interim_transcript_hash, input);
  TRY_ASSIGN(const Bytes context, next.context.encode());
  EpochStep step;
  TRY_ASSIGN(step.joiner_secret, derive_joiner_secret(init_secret, commit_secret, context));
  TRY_ASSIGN(EpochSecrets secrets, derive_epoch_secrets(step.joiner_secret, psk_secret, context));
  step.confirmation_tag = confirmation_tag(secrets.confirmation_key, next.context.confirmed_transcript_hash);
  TRY_ASSIGN(next.interim_transcript_hash,
             interim_transcript_hash(next.context.confirmed_transcript_hash, step.confirmation_tag));
  // The secrets are moved away here, so the confirmation key has to be used before this line.
  next.enter_epoch(std::move(secrets));
  // Queued proposals belong to the epoch being left, so they are dropped whether or not the commit
  // included them.
  next.queued.clear();
  return step;
}

// The provisional GroupContext a path is encrypted under: the next epoch and tree, the old transcript.
Result<Bytes> provisional_context(GroupState& next) {
  // Also stores the hash in `next`, where enter_next_epoch later relies on it. Call this only once
  // the tree has its final shape for the epoch.
  TRY_ASSIGN(next.context.tree_hash, next.tree().tree_hash());
  return next.context.encode();
}

}  // namespace

// `state` must already have entered its epoch, because the external public key is derived from
// that epoch's external secret. The tag is passed in and copied, and signing comes last so that it
// covers every field.
Result<GroupInfo> signed_group_info(const GroupState& state, ByteView confirmation_tag, const Signer& self) {
  GroupInfo info;
  info.group_context = state.context;
  TRY_ASSIGN(Extension tree, ratchet_tree_extension(state.tree()));
  TRY_ASSIGN(const Bytes external_pub, external_public_key(state.epoch.external_secret));
  TRY_ASSIGN(Extension pub, external_pub_extension(external_pub));
  info.extensions = {std::move(tree), std::move(pub)};
  info.confirmation_tag = Bytes(confirmation_tag.begin(), confirmation_tag.end());
  info.signer = state.own_leaf();
  TRY(info.sign(self.signature_seed));
  return info;
}

// Resolves the ids in order and fails on the first one without a stored secret, rather than
// deriving a secret the other members would not share. If several stored entries match one id, the
// last one is used.
Result<SecretBytes> psk_secret_for(const GroupState& state, const std::vector<PskId>& psks) {
  std::vector<PskInput> inputs;
  for (const PskId& id : psks) {
    const SecretBytes* found = nullptr;
    if (id.type == PskId::Type::External) {
      for (const ExternalPsk& p : state.external_psks) {
        if (p.id == id.psk_id) found = &p.secret;
      }
    } else if (id.psk_group_id == state.context.group_id) {
      // Resumption secrets are kept per epoch of this group only, so an id naming another group
      // stays unresolved and gives the error below.
      for (const auto& [epoch, secret] : state.resumption_psks) {
        if (epoch == id.psk_epoch) found = &secret;
      }
    }
    if (!found) return core_failure("unknown pre-shared key");
    inputs.push_back(PskInput{id, *found});
  }
  return derive_psk_secret(inputs);
}

namespace {

// The proposals of a member's commit applied to a copy of the group.
struct CommitPlan {
  std::unique_ptr<GroupState> next;
  Commit commit;
  AppliedProposals applied;
  SecretBytes psk_secret;
};

// The entries hold pointers into `current.queued` and `own`, so both must stay unchanged while
// proposals are applied. The commit lists the proposals in the same order as the entries, queued
// ones first.
Result<CommitPlan> plan_member_commit(const GroupState& current, const std::vector<Proposal>& own,
                                      bool with_queued, uint64_t now) {
  const uint32_t me = current.own_leaf();
  CommitPlan plan;
  plan.next = current.clone_current();
  std::vector<ProposalEntry> entries;
  if (with_queued) {
    for (const QueuedProposal& q : current.queued) {
      // A queued proposal keeps its original sender, while the ones in `own` are attributed to
      // this member.
      entries.push_back({&q.proposal, q.sender});
      plan.commit.proposals.push_back(ProposalOrRef{std::nullopt, q.ref});
    }
  }
  for (const Proposal& p : own) {
    entries.push_back({&p, me});
    plan.commit.proposals.push_back(ProposalOrRef{p, {}});
  }
  TRY_ASSIGN(plan.applied, apply_proposals(plan.next->tree(), plan.next->context, entries, me, now));
  // Looked up in the current state, not in the clone, matching what apply_commit does on the
  // receiving side.
  TRY_ASSIGN(plan.psk_secret, psk_secret_for(current, plan.applied.psks));
  plan.next->context.epoch += 1;
  return plan;
}

}  // namespace

Result<MadeCommit> make_member_commit(const GroupState& current, std::vector<Proposal> own, const Signer& self,
                                      uint64_t now) {
  const uint32_t me = current.own_leaf();
  // Queued proposals ride along; if they do not hold up together, the commit goes without them
  // (merging it empties the queue either way).
  // Chosen in a lambda rather than by reassigning a Result, which GCC 12 at -O2 misreads as a
  // read of uninitialised memory.
  auto planned = [&] {
    auto with_queued = plan_member_commit(current, own, true, now);
    // With an empty queue a second attempt would be identical, so the first error is returned as
    // it is.
    if (with_queued.ok() || current.queued.empty()) return with_queued;
    return plan_member_commit(current, own, false, now);
  }();
  TRY_ASSIGN(CommitPlan plan, std::move(planned));
  const AppliedProposals& applied = plan.applied;
  MadeCommit out;
  out.next = std::move(plan.next);
  GroupState& next = *out.next;
  Commit& commit = plan.commit;

  // Read from the tree after the proposals were applied, so a commit whose proposals blank this
  // member's own leaf ends here.
  const LeafNode* old_leaf = next.tree().leaf(me);
  if (!old_leaf) return commit_error("own leaf missing");
  TRY_ASSIGN(PreparedPath prepared,
             prepare_update_path(next.tree(), me, *old_leaf, self.signature_seed, next.context.group_id));
  // The path has to be prepared first, because its secrets are encrypted under a context that
  // includes the hash of the updated tree.
  TRY_ASSIGN(const Bytes provisional, provisional_context(next));
  // The added leaves are passed so that they can be left out of the path's recipients; they get
  // their path secret through the Welcome below.
  TRY(encrypt_update_path(next.tree(), prepared, provisional, applied.added_leaves));
  next.keys = prepared.keys;
  commit.path = prepared.path;

  AuthenticatedContent& content = out.content;
  content.wire_format = WireFormat::PrivateMessage;
  content.content.group_id = current.context.group_id;
  content.content.epoch = current.context.epoch;
  content.content.sender = Sender{SenderType::Member, me};
  content.content.content_type = ContentType::Commit;
  content.content.commit = std::move(commit);
  // The commit is signed under the context of the epoch it is sent in, not the one it creates.
  TRY_ASSIGN(const Bytes context, current.encoded_context());
  TRY(content.sign(self.signature_seed, context));

  const SecretBytes& psk_secret = plan.psk_secret;
  TRY_ASSIGN(EpochStep step, enter_next_epoch(next, current, content, current.epoch.init_secret,
                                              prepared.commit_secret, psk_secret));
  // Can only be filled in now: the tag depends on the transcript, which depends on the signature.
  content.auth.confirmation_tag = step.confirmation_tag;

  if (!applied.added_leaves.empty()) {
    TRY_ASSIGN(const GroupInfo info, signed_group_info(next, step.confirmation_tag, self));
    std::vector<WelcomeRecipient> recipients;
    for (std::size_t i = 0; i < applied.added_leaves.size(); ++i) {
      const KeyPackage& package = *applied.added_packages[i];
      WelcomeRecipient r;
      TRY_ASSIGN(r.key_package_ref, package.ref());
      r.init_key = package.init_key;
      // A new member needs the path secret of the lowest node it shares with the committer. With
      // leaves 0 and 3, which are nodes 0 and 6 in the RFC 9420 numbering, that is node 3.
      const uint32_t ancestor =
          tree_math::common_ancestor(tree_math::leaf_node(me), tree_math::leaf_node(applied.added_leaves[i]));
      r.path_secret = prepared.path_secret_at(ancestor);
      recipients.push_back(std::move(r));
    }
    TRY_ASSIGN(out.welcome, seal_welcome(info, step.joiner_secret, psk_secret, applied.psks, recipients));
  }
  return out;
}

Result<MadeCommit> make_external_commit(const GroupState& current, const Signer& self, LeafNode leaf,
                                        const ExternalInit& external_init, uint64_t now) {
  MadeCommit out;
  out.next = current.clone_current();
  GroupState& next = *out.next;

  // A device that rejoins replaces the leaf it left behind.
  std::vector<Proposal> proposals{Proposal::external_init(external_init.kem_output)};
  for (uint32_t i = 0; i < current.tree().leaf_count(); ++i) {
    const LeafNode* old = current.tree().leaf(i);
    if (old && old->signature_key == self.signature_key) proposals.push_back(Proposal::remove(i));
  }
  std::vector<ProposalEntry> entries;
  // The sender index 0 is a placeholder; that there is no committing member is conveyed by the
  // nullopt passed to apply_proposals.
  for (const Proposal& p : proposals) entries.push_back({&p, 0});
  TRY_ASSIGN(const AppliedProposals applied, apply_proposals(next.tree(), next.context, entries, std::nullopt, now));
  next.context.epoch += 1;
  // Follows the removals, so a leaf they freed is available again. apply_commit adds the joiner at
  // the same point, and both sides must arrive at the same index.
  TRY_ASSIGN(const uint32_t me, next.tree().add_leaf(leaf));
  TRY_ASSIGN(PreparedPath prepared,
             prepare_update_path(next.tree(), me, std::move(leaf), self.signature_seed, next.context.group_id));
  TRY_ASSIGN(const Bytes provisional, provisional_context(next));
  TRY(encrypt_update_path(next.tree(), prepared, provisional, applied.added_leaves));
  next.keys = prepared.keys;

  AuthenticatedContent& content = out.content;
  content.wire_format = WireFormat::PublicMessage;
  content.content.group_id = current.context.group_id;
  content.content.epoch = current.context.epoch;
  content.content.sender = Sender{SenderType::NewMemberCommit, 0};
  content.content.content_type = ContentType::Commit;
  // Moves out of the objects that `entries` points to, so it must stay after apply_proposals.
  for (Proposal& p : proposals) content.content.commit.proposals.push_back(ProposalOrRef{std::move(p), {}});
  content.content.commit.path = prepared.path;
  TRY_ASSIGN(const Bytes context, current.encoded_context());
  TRY(content.sign(self.signature_seed, context));

  TRY_ASSIGN(const SecretBytes psk_secret, psk_secret_for(current, applied.psks));
  // A joiner does not know the group's init secret, so the one that came with the external init
  // takes its place; receivers recover it from the KEM output.
  TRY_ASSIGN(EpochStep step, enter_next_epoch(next, current, content, external_init.init_secret,
                                              prepared.commit_secret, psk_secret));
  content.auth.confirmation_tag = step.confirmation_tag;
  return out;
}

Result<std::unique_ptr<GroupState>> apply_commit(const GroupState& current, const AuthenticatedContent& content,
                                                 uint64_t now) {
  const FramedContent& framed = content.content;
  const Commit& commit = framed.commit;
  const bool external = framed.sender.type == SenderType::NewMemberCommit;
  if (!external && framed.sender.type != SenderType::Member) return commit_error("sender cannot commit");
  if (!external && framed.sender.index == current.own_leaf()) return commit_error("own commit");
  if (external && content.wire_format != WireFormat::PublicMessage) return commit_error("external commit encrypted");

  std::vector<ProposalEntry> entries;
  for (const ProposalOrRef& p : commit.proposals) {
    if (p.proposal) {
      // A proposal carried by value counts as sent by the committer; one found by reference below
      // keeps the sender it was queued with.
      entries.push_back({&*p.proposal, framed.sender.index});
      continue;
    }
    const QueuedProposal* found = nullptr;
    for (const QueuedProposal& q : current.queued) {
      if (q.ref == p.reference) found = &q;
    }
    if (!found) return commit_error("unknown proposal reference");
    entries.push_back({&found->proposal, found->sender});
  }

  auto next = current.clone_current();
  const std::optional<uint32_t> committer = external ? std::nullopt : std::optional<uint32_t>(framed.sender.index);
  TRY_ASSIGN(const AppliedProposals applied, apply_proposals(next->tree(), next->context, entries, committer, now));
  next->context.epoch += 1;
  if (applied.path_required && !commit.path) return commit_error("path missing");
  if (external) {
    for (const ProposalOrRef& p : commit.proposals) {
      if (!p.proposal) return commit_error("external commit refers to proposals");
    }
    // An external joiner may only replace its own earlier leaf: same signature key.
    for (uint32_t leaf : applied.removed_leaves) {
      // Looked up in the current tree, because the leaf is already gone from the clone.
      const LeafNode* old = current.tree().leaf(leaf);
      if (!old || old->signature_key != commit.path->leaf_node.signature_key) {
        return commit_error("external commit removes another member");
      }
    }
  }

  // A removed member cannot follow the path secrets into the new epoch, so its state is returned
  // inactive before any key is derived.
  if (applied.removes(current.own_leaf())) {
    next->become_inactive();
    return next;
  }
  next->keys.drop_stale(current.tree(), next->tree());

  // Without a path the commit secret keeps this initial value of kHashSize bytes and still enters
  // the key schedule.
  SecretBytes commit_secret(kHashSize);
  if (commit.path) {
    uint32_t sender = framed.sender.index;
    if (external) {
      // An external sender has no leaf index on the wire, so its position is whatever add_leaf
      // assigns. This must follow the removals, as in make_external_commit.
      TRY_ASSIGN(sender, next->tree().add_leaf(commit.path->leaf_node));
    }
    // The order matters: the path's public part is merged first, then the tree is hashed into the
    // provisional context, and only with that context can the path secret be decrypted.
    TRY(merge_update_path(next->tree(), sender, *commit.path, next->context.group_id, next->context.extensions));
    TRY_ASSIGN(const Bytes provisional, provisional_context(*next));
    TRY_ASSIGN(DecryptedPath decrypted, decrypt_update_path(next->tree(), sender, *commit.path, provisional,
                                                            applied.added_leaves, next->keys));
    commit_secret = std::move(decrypted.commit_secret);
  } else {
    // With a path, provisional_context has already stored the new tree hash; without one it must
    // be set here, or the key schedule would run on the old hash.
    TRY_ASSIGN(next->context.tree_hash, next->tree().tree_hash());
  }

  SecretBytes init_secret = current.epoch.init_secret;
  if (external) {
    TRY_ASSIGN(init_secret, receive_external_init(current.epoch.external_secret, *applied.external_init));
  }
  TRY_ASSIGN(const SecretBytes psk_secret, psk_secret_for(current, applied.psks));
  TRY_ASSIGN(const EpochStep step, enter_next_epoch(*next, current, content, init_secret, commit_secret, psk_secret));
  // The tag depends on the tree, the transcript and every secret fed in, so a match shows that
  // both sides reached the same epoch. On a mismatch the clone is discarded and the current epoch
  // stays usable.
  if (!equal_constant_time(step.confirmation_tag, content.auth.confirmation_tag)) {
    return commit_error("confirmation tag does not match");
  }
  return next;
}

}  // namespace nalvek::mls
