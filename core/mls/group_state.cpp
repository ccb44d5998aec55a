/*
 * Keeps one member's view of a group across epochs and converts it to and from its saved form. A
 * state that was read holds its tree as encoded bytes; load_tree decodes them and must succeed
 * before tree() is used, while member_leaf and write accept either form. A nonempty encoded_tree_
 * is the mark of an undecoded tree. A commit of this member's own sits in pending as a second,
 * nested state and is saved along with the current one.
 */
#include "mls/group_state.h"

namespace nalvek::mls {
namespace {

// Version of the saved group format; bump when the layout changes and keep reading old ones.
constexpr uint8_t kStateVersion = 1;

void write_proposal(tls::Writer& w, const QueuedProposal& q) {
  w.opaque(q.ref);
  w.u32(q.sender);
  q.proposal.write(w);
}

Result<QueuedProposal> read_proposal(tls::Reader& r) {
  QueuedProposal q;
  TRY_ASSIGN(q.ref, r.opaque_bytes());
  TRY_ASSIGN(q.sender, r.u32());
  TRY_ASSIGN(q.proposal, Proposal::read(r));
  return q;
}

Result<SecretBytes> read_secret(tls::Reader& r) {
  // The reader returns a view, so the secret is copied straight into SecretBytes without passing
  // through an ordinary Bytes.
  TRY_ASSIGN(ByteView bytes, r.opaque());
  return SecretBytes(bytes);
}

Error damaged_tree() { return core_failure("stored group state is damaged: unreadable ratchet tree"); }

Result<bool> read_bool(tls::Reader& r) {
  TRY_ASSIGN(uint8_t value, r.u8());
  // A byte such as 2 is refused, not taken as true.
  if (value > 1) return tls::malformed();
  return value == 1;
}

}  // namespace

RatchetTree& GroupState::tree() {
  // Reaching for an undecoded tree is a fault of the engine, never of the input.
  if (!encoded_tree_.empty()) __builtin_trap();
  return tree_;
}

const RatchetTree& GroupState::tree() const {
  if (!encoded_tree_.empty()) __builtin_trap();
  return tree_;
}

void GroupState::set_tree(RatchetTree tree) {
  tree_ = std::move(tree);
  // Without this, tree() would trap, and member_leaf and write would go on using the old tree.
  encoded_tree_.clear();
}

Result<void> GroupState::load_tree() {
  if (encoded_tree_.empty()) return {};
  auto decoded = RatchetTree::decode(encoded_tree_);
  // The own leaf must lie inside the tree, so with leaf_count 4 the indexes 0 to 3 pass and 4
  // counts as damage. The check is skipped for a state that is inactive or has no epoch keys yet,
  // since its leaf need not be in this tree.
  if (!decoded.ok() || (active && has_epoch_keys && keys.leaf_index >= decoded.value().leaf_count())) {
    return damaged_tree();
  }
  set_tree(std::move(decoded).value());
  return {};
}

Result<std::optional<LeafNode>> GroupState::member_leaf(uint32_t leaf_index) const {
  if (!encoded_tree_.empty()) {
    // Reads one leaf from the encoded bytes and leaves the state undecoded.
    auto leaf = RatchetTree::read_leaf(encoded_tree_, leaf_index);
    if (!leaf.ok()) return damaged_tree();
    return leaf;
  }
  const LeafNode* leaf = tree_.leaf(leaf_index);
  return leaf ? std::optional<LeafNode>(*leaf) : std::nullopt;
}

// Call this once context and the tree already describe the new epoch: context.epoch labels the
// resumption secret and the leaf count sizes the secret tree. The tree must be decoded, or tree()
// traps.
void GroupState::enter_epoch(EpochSecrets s) {
  epoch.sender_data_secret = std::move(s.sender_data_secret);
  epoch.exporter_secret = std::move(s.exporter_secret);
  epoch.external_secret = std::move(s.external_secret);
  epoch.confirmation_key = std::move(s.confirmation_key);
  epoch.membership_key = std::move(s.membership_key);
  epoch.epoch_authenticator = std::move(s.epoch_authenticator);
  epoch.init_secret = std::move(s.init_secret);
  // The oldest entries sit at the front and go first. With a limit of 2 and epochs 5 and 6 stored,
  // entering 7 drops 5. With a limit of 0 the new secret is not stored.
  if (resumption_psks_kept > 0) {
    resumption_psks.emplace_back(context.epoch, std::move(s.resumption_psk));
    while (resumption_psks.size() > resumption_psks_kept) resumption_psks.erase(resumption_psks.begin());
  }
  // The encryption secret is used up here and has no place in EpochKeys.
  secret_tree = SecretTree(s.encryption_secret, tree().leaf_count(), kGroupRatchetLimits);
  has_epoch_keys = true;
}

void GroupState::become_inactive() {
  // An inactive state also skips the own-leaf check in load_tree, so a tree that no longer has
  // room for this member's leaf still loads.
  active = false;
  has_epoch_keys = false;
  epoch = EpochKeys{};
  secret_tree = SecretTree{};
  keys.leaf_key = SecretBytes{};
  keys.path_keys.clear();
  queued.clear();
  external_psks.clear();
  resumption_psks.clear();
}

std::unique_ptr<GroupState> GroupState::clone_current() const {
  // The unique_ptr in pending rules out a default copy, so fields are copied one by one and a new
  // field must be added here by hand. The pending pair keeps its defaults, and an undecoded tree
  // stays undecoded.
  auto copy = std::make_unique<GroupState>();
  copy->context = context;
  copy->tree_ = tree_;
  copy->encoded_tree_ = encoded_tree_;
  copy->keys = keys;
  copy->interim_transcript_hash = interim_transcript_hash;
  copy->has_epoch_keys = has_epoch_keys;
  copy->epoch = epoch;
  copy->secret_tree = secret_tree;
  copy->active = active;
  copy->queued = queued;
  copy->external_psks = external_psks;
  copy->resumption_psks_kept = resumption_psks_kept;
  copy->resumption_psks = resumption_psks;
  return copy;
}

void GroupState::write(tls::Writer& w) const {
  w.u8(kStateVersion);
  context.write(w);
  if (encoded_tree_.empty()) {
    tree_.write(w);
  } else {
    // These bytes are already in the form tree_.write produces, so they go out raw, with no second
    // length prefix.
    w.raw(encoded_tree_);
  }
  keys.write(w);
  w.opaque(interim_transcript_hash);
  w.u8(has_epoch_keys ? 1 : 0);
  // The order of this list is part of the format and must match the one in read. The entries have
  // no names on the wire, so a swap would load one secret in place of another without an error.
  for (const SecretBytes* s : {&epoch.sender_data_secret, &epoch.exporter_secret, &epoch.external_secret,
                               &epoch.confirmation_key, &epoch.membership_key, &epoch.epoch_authenticator,
                               &epoch.init_secret}) {
    w.opaque(*s);
  }
  secret_tree.write(w);
  w.u8(active ? 1 : 0);
  w.vector_of(queued, write_proposal);
  w.vector_of(external_psks, [](tls::Writer& out, const ExternalPsk& p) {
    out.opaque(p.id);
    out.opaque(p.secret);
  });
  w.u32(resumption_psks_kept);
  w.vector_of(resumption_psks, [](tls::Writer& out, const std::pair<uint64_t, SecretBytes>& p) {
    out.u64(p.first);
    out.opaque(p.second);
  });
  w.u8(pending ? 1 : 0);
  // The nested state writes its own version byte and full layout; the external flag is present
  // only together with it.
  if (pending) {
    w.u8(pending_is_external ? 1 : 0);
    pending->write(w);
  }
}

Result<std::unique_ptr<GroupState>> GroupState::read(tls::Reader& r) {
  TRY_ASSIGN(uint8_t version, r.u8());
  if (version != kStateVersion) return tls::malformed();
  auto s = std::make_unique<GroupState>();
  TRY_ASSIGN(s->context, GroupContext::read(r));
  TRY_ASSIGN(const ByteView tree, r.encoded_vector());
  // Copies the bytes because the state outlives the reader's view. Damage inside the tree is
  // reported later, by load_tree or member_leaf.
  s->encoded_tree_.assign(tree.begin(), tree.end());
  TRY_ASSIGN(s->keys, TreePrivateKeys::read(r));
  TRY_ASSIGN(s->interim_transcript_hash, r.opaque_bytes());
  TRY_ASSIGN(s->has_epoch_keys, read_bool(r));
  for (SecretBytes* secret : {&s->epoch.sender_data_secret, &s->epoch.exporter_secret, &s->epoch.external_secret,
                              &s->epoch.confirmation_key, &s->epoch.membership_key, &s->epoch.epoch_authenticator,
                              &s->epoch.init_secret}) {
    TRY_ASSIGN(*secret, read_secret(r));
  }
  TRY_ASSIGN(s->secret_tree, SecretTree::read(r));
  TRY_ASSIGN(s->active, read_bool(r));
  TRY_ASSIGN(s->queued, tls::read_vector<QueuedProposal>(r, read_proposal));
  TRY_ASSIGN(s->external_psks, tls::read_vector<ExternalPsk>(r, [](tls::Reader& in) -> Result<ExternalPsk> {
               ExternalPsk p;
               TRY_ASSIGN(p.id, in.opaque_bytes());
               TRY_ASSIGN(p.secret, read_secret(in));
               return p;
             }));
  TRY_ASSIGN(s->resumption_psks_kept, r.u32());
  TRY_ASSIGN(s->resumption_psks,
             (tls::read_vector<std::pair<uint64_t, SecretBytes>>(
                 r, [](tls::Reader& in) -> Result<std::pair<uint64_t, SecretBytes>> {
                   TRY_ASSIGN(uint64_t epoch, in.u64());
                   TRY_ASSIGN(SecretBytes secret, read_secret(in));
                   return std::pair<uint64_t, SecretBytes>(epoch, std::move(secret));
                 })));
  TRY_ASSIGN(bool has_pending, read_bool(r));
  if (has_pending) {
    TRY_ASSIGN(s->pending_is_external, read_bool(r));
    TRY_ASSIGN(s->pending, GroupState::read(r));
    if (s->pending->pending) return tls::malformed();
  }
  return s;
}

}  // namespace nalvek::mls
