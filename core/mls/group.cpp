/*
 * Runs one MLS group from creation or joining through commits, messages and epoch changes to
 * storage as bytes. Group owns a single GroupState, and a new epoch is a separate GroupState that
 * replaces the old one by pointer. Own commits wait in `pending` until merge_pending_commit swaps
 * them in, while process swaps in a received commit at once. Adding, removing and processing spend
 * ratchet keys on a copy of the secret tree, which is stored back only after the last step that
 * can fail. The helpers at the top parse the envelope and decide which kind of error the caller
 * sees.
 */
#include "mls/group.h"

#include "crypto/hpke.h"
#include "crypto/random.h"
#include "mls/commit.h"
#include "mls/framing.h"
#include "mls/group_info.h"
#include "mls/group_state.h"
#include "mls/labels.h"
#include "mls/tree_math.h"
#include "mls/welcome.h"

namespace nalvek::mls {

namespace {

// Errors after the outer message parsed belong to the engine, not to the message's syntax.
Error engine_error(Error e) {
  // For example, a PrivateMessage whose envelope parses but whose decrypted content does not is
  // reported as a core failure. Other kinds pass through unchanged.
  if (e.kind == ErrorKind::UnreadableMessage) return core_failure("malformed protected content");
  return e;
}

// Leaves a success untouched and remaps only the error, so it can wrap a call directly inside TRY
// or TRY_ASSIGN.
template <class T>
Result<T> engine(Result<T> r) {
  if (!r.ok()) return engine_error(r.take_error());
  return r;
}

// Overload resolution prefers this non-template for Result<void>, so checks that return no value
// get the same mapping.
Result<void> engine(Result<void> r) {
  if (!r.ok()) return engine_error(r.take_error());
  return r;
}

// The leaf this device uses when it creates a group or joins by external commit.
LeafNode own_leaf_node(const Signer& self, Bytes encryption_key, uint64_t now) {
  // The leaf is returned unsigned. create signs it itself, while join_external passes it on to
  // make_external_commit with an empty encryption key.
  LeafNode leaf;
  leaf.encryption_key = std::move(encryption_key);
  leaf.signature_key = self.signature_key;
  leaf.credential = self.credential;
  leaf.capabilities.versions = {kProtocolVersionMls10};
  // Listing a suite only advertises it: join still refuses a welcome whose suite is not
  // kCipherSuite.
  leaf.capabilities.cipher_suites = {0x0001, 0x0002, 0x0003};
  leaf.capabilities.credentials = {kCredentialBasic};
  // In MLS a lifetime belongs to leaves with the KeyPackage source, so these two fields are set
  // together.
  leaf.source = LeafNodeSource::KeyPackage;
  leaf.lifetime = own_leaf_lifetime(now);
  return leaf;
}

// The format is compared before the body is read, so a message of the wrong kind gives the same
// malformed error as broken bytes and is never parsed as a T.
template <class T>
Result<T> read_message(ByteView bytes, WireFormat expected) {
  return tls::decode_all<T>(bytes, [expected](tls::Reader& r) -> Result<T> {
    TRY_ASSIGN(WireFormat format, read_message_header(r));
    if (format != expected) return tls::malformed();
    return T::read(r);
  });
}

// Mirrors read_message: the header must come before the body. The write calls return nothing, so
// an encoding failure can only surface from finish.
template <class T>
Result<Bytes> write_message(WireFormat format, const T& body) {
  tls::Writer w;
  write_message_header(w, format);
  body.write(w);
  return std::move(w).finish();
}

// A PublicMessage or PrivateMessage, whichever the envelope holds.
struct ProtocolMessage {
  // Tells which body is filled; the other keeps its defaults. With a PrivateMessage,
  // public_message.content.epoch stays 0, which is why both accessors branch on this field.
  WireFormat format = WireFormat::PrivateMessage;
  PublicMessage public_message;
  PrivateMessage private_message;
  const Bytes& group_id() const {
    return format == WireFormat::PublicMessage ? public_message.content.group_id : private_message.group_id;
  }
  uint64_t epoch() const {
    return format == WireFormat::PublicMessage ? public_message.content.epoch : private_message.epoch;
  }
};

Result<ProtocolMessage> read_protocol_message(ByteView bytes) {
  return tls::decode_all<ProtocolMessage>(bytes, [](tls::Reader& r) -> Result<ProtocolMessage> {
    ProtocolMessage m;
    TRY_ASSIGN(m.format, read_message_header(r));
    if (m.format == WireFormat::PublicMessage) {
      TRY_ASSIGN(m.public_message, PublicMessage::read(r));
    } else if (m.format == WireFormat::PrivateMessage) {
      TRY_ASSIGN(m.private_message, PrivateMessage::read(r));
    } else {
      // A Welcome, GroupInfo or KeyPackage has a valid header but is not group traffic, so it
      // counts as unreadable here.
      return tls::malformed();
    }
    return m;
  });
}

Error not_ready(const char* why) { return core_failure(why); }

}  // namespace

// Needs no keys, because both message forms carry the group id outside the encryption. The id is
// only a claim until process has checked the message.
Result<Bytes> message_group_id(ByteView mls_message) {
  TRY_ASSIGN(ProtocolMessage m, read_protocol_message(mls_message));
  return m.group_id();
}

// Keeps the order of the welcome's entries. A caller can match these against its own key packages
// to choose the one to give to join.
Result<std::vector<Bytes>> welcome_key_package_refs(ByteView mls_message) {
  TRY_ASSIGN(const Welcome welcome, read_message<Welcome>(mls_message, WireFormat::Welcome));
  std::vector<Bytes> refs;
  for (const EncryptedGroupSecrets& s : welcome.secrets) refs.push_back(s.new_member);
  return refs;
}

// Does not verify the signature; join_external does that before it uses the information.
Result<Bytes> group_info_group_id(ByteView mls_message) {
  TRY_ASSIGN(GroupInfo info, read_message<GroupInfo>(mls_message, WireFormat::GroupInfo));
  return std::move(info.group_context.group_id);
}

Group::Group(std::unique_ptr<GroupState> state) : state_(std::move(state)) {}
// The move operations and destructor are defaulted here because unique_ptr needs the complete
// GroupState to destroy it, and the header only declares that type. A moved-from Group holds null
// and may only be assigned to or destroyed, since the other methods dereference state_.
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

Result<Group> Group::create(ByteView group_id, const Signer& self, uint64_t now) {
  TRY_ASSIGN(crypto::hpke::KeyPair pair, crypto::hpke::generate_key_pair());
  LeafNode leaf = own_leaf_node(self, std::move(pair.public_key), now);
  // Signing must precede building the tree: the tree hash covers the whole leaf, signature
  // included. The creator's leaf is at index 0.
  TRY(leaf.sign(self.signature_seed, group_id, 0));

  auto state = std::make_unique<GroupState>();
  state->set_tree(RatchetTree(std::move(leaf)));
  state->keys.leaf_index = 0;
  state->keys.leaf_key = std::move(pair.private_key);
  state->context.group_id = Bytes(group_id.begin(), group_id.end());
  // The hash has to be in the context before it is encoded, because the epoch secrets are derived
  // from that encoding.
  TRY_ASSIGN(state->context.tree_hash, state->tree().tree_hash());
  TRY_ASSIGN(const Bytes context, state->context.encode());

  // With no earlier epoch to derive from, random bytes take the place that the joiner secret has
  // in join.
  SecretBytes epoch_seed(kHashSize);
  TRY(crypto::random_bytes(epoch_seed.span()));
  TRY_ASSIGN(EpochSecrets secrets, derive_epoch_secrets(epoch_seed, SecretBytes(kHashSize), context));
  // Computed before enter_epoch, which takes the secrets away by move. The tag feeds the interim
  // transcript hash, from which the first commit continues the chain.
  const Bytes tag = confirmation_tag(secrets.confirmation_key, state->context.confirmed_transcript_hash);
  TRY_ASSIGN(state->interim_transcript_hash, interim_transcript_hash(state->context.confirmed_transcript_hash, tag));
  state->enter_epoch(std::move(secrets));
  return Group(std::move(state));
}

Result<Group> Group::join(ByteView welcome_message, const KeyPackageKeys& keys, const Signer& self,
                          const JoinOptions& options) {
  TRY_ASSIGN(const Welcome welcome, read_message<Welcome>(welcome_message, WireFormat::Welcome));
  if (welcome.cipher_suite != kCipherSuite) return core_failure("welcome uses another cipher suite");
  // The member will sign with `self`, and others verify with the key in the leaf, so the two must
  // be the same.
  if (keys.package.leaf_node.signature_key != self.signature_key) {
    return core_failure("key package belongs to another signer");
  }
  TRY_ASSIGN(const Bytes ref, keys.package.ref());
  // A welcome can address several new members; the reference selects this one's entry, and the
  // init private key opens it.
  TRY_ASSIGN(GroupSecrets secrets, engine(open_group_secrets(welcome, ref, keys.init_private_key)));

  auto state = std::make_unique<GroupState>();
  // The PSKs must be in the state before psk_secret_for looks them up. Its result is needed twice,
  // to open the group info and to derive the epoch.
  state->external_psks = options.external_psks;
  state->resumption_psks_kept = options.resumption_psks_kept;
  TRY_ASSIGN(const SecretBytes psk_secret, psk_secret_for(*state, secrets.psks));
  TRY_ASSIGN(GroupInfo info, engine(open_group_info(welcome, secrets.joiner_secret, psk_secret)));

  // A tree supplied by the caller takes precedence over one carried in the group info. Either way
  // it is verified against the group info before the context is adopted.
  if (options.ratchet_tree) {
    TRY_ASSIGN(RatchetTree tree, engine(RatchetTree::decode(*options.ratchet_tree)));
    state->set_tree(std::move(tree));
  } else {
    TRY_ASSIGN(RatchetTree tree, engine(group_info_tree(info)));
    state->set_tree(std::move(tree));
  }
  TRY(engine(verify_group_info(info, state->tree())));
  state->context = info.group_context;

  std::optional<uint32_t> mine;
  for (uint32_t i = 0; i < state->tree().leaf_count(); ++i) {
    const LeafNode* leaf = state->tree().leaf(i);
    // The whole leaf is compared, not just the signature key, so another leaf of the same signer
    // does not match. Blank leaves are null and skipped.
    if (leaf && *leaf == keys.package.leaf_node) mine = i;
  }
  if (!mine) return core_failure("welcome's tree does not hold this key package");
  state->keys.leaf_index = *mine;
  state->keys.leaf_key = keys.encryption_private_key;

  TRY_ASSIGN(const Bytes context, state->context.encode());
  TRY_ASSIGN(EpochSecrets epoch, derive_epoch_secrets(secrets.joiner_secret, psk_secret, context));
  const Bytes tag = confirmation_tag(epoch.confirmation_key, state->context.confirmed_transcript_hash);
  // Agreement shows that this side derived the same confirmation key and transcript as the group.
  // A mismatch stops the join before a path secret is applied.
  if (tag != info.confirmation_tag) return core_failure("welcome confirmation tag does not match");
  TRY_ASSIGN(state->interim_transcript_hash, interim_transcript_hash(state->context.confirmed_transcript_hash, tag));

  // The path secret belongs to the lowest node above both this leaf and the committer's. In the
  // RFC's numbering, leaf 2 is node 4 and leaf 0 is node 0, so their common ancestor is node 3.
  // Without a path secret only the own leaf key is held.
  if (secrets.path_secret) {
    const uint32_t ancestor =
        tree_math::common_ancestor(tree_math::leaf_node(*mine), tree_math::leaf_node(info.signer));
    TRY(engine(apply_path_secret(state->tree(), info.signer, ancestor, *secrets.path_secret, state->keys)));
  }
  state->enter_epoch(std::move(epoch));
  return Group(std::move(state));
}

Result<Group::ExternalJoin> Group::join_external(ByteView group_info_message, const Signer& self, uint64_t now) {
  TRY_ASSIGN(GroupInfo info, read_message<GroupInfo>(group_info_message, WireFormat::GroupInfo));
  TRY_ASSIGN(RatchetTree tree, group_info_tree(info));
  TRY_ASSIGN(const Bytes external_pub, group_info_external_pub(info));
  TRY(engine(verify_group_info(info, tree)));

  // The epoch the group information describes; its secrets stay unknown to the joiner.
  auto state = std::make_unique<GroupState>();
  state->set_tree(std::move(tree));
  state->context = info.group_context;
  // Makes encrypt, process, group_info, export_secret and the commit builders refuse until the
  // external commit is merged.
  state->has_epoch_keys = false;
  // The tag is taken from the group info because the confirmation key that would produce it is
  // unknown here.
  TRY_ASSIGN(state->interim_transcript_hash,
             interim_transcript_hash(state->context.confirmed_transcript_hash, info.confirmation_tag));

  TRY_ASSIGN(const ExternalInit init, make_external_init(external_pub));
  LeafNode leaf = own_leaf_node(self, {}, now);
  TRY_ASSIGN(MadeCommit made, make_external_commit(*state, self, std::move(leaf), init, now));
  TRY_ASSIGN(const Bytes context, state->context.encode());
  // The membership key is empty because the joiner does not have it; the tag is added for member
  // senders only, and this sender is not yet one. The context is that of the epoch being left, not
  // the next.
  TRY_ASSIGN(const PublicMessage message, protect_public(made.content, {}, context));
  TRY_ASSIGN(Bytes commit, write_message(WireFormat::PublicMessage, message));

  // Read before made.next is moved away, so own_leaf already gives the future index while the
  // commit is pending.
  state->keys.leaf_index = made.next->own_leaf();
  state->pending = std::move(made.next);
  state->pending_is_external = true;
  return ExternalJoin{Group(std::move(state)), std::move(commit)};
}

Result<AddResult> Group::add_members(const std::vector<Bytes>& key_packages, const Signer& self, uint64_t now) {
  GroupState& s = *state_;
  if (!s.active) return not_ready("group is inactive");
  // There is one slot for a pending state, so the earlier commit must be merged or discarded
  // first.
  if (s.pending) return not_ready("a commit is already pending");
  if (!s.has_epoch_keys) return not_ready("group is not joined yet");
  if (key_packages.empty()) return core_failure("no key packages to add");
  TRY(s.load_tree());
  // Every package parses before any is validated (validation comes with applying the proposals).
  std::vector<Proposal> adds;
  for (const Bytes& bytes : key_packages) {
    // One package that fails to parse fails the whole call, before any commit is made.
    TRY_ASSIGN(KeyPackage package, KeyPackage::decode(bytes));
    adds.push_back(Proposal::add(std::move(package)));
  }
  TRY_ASSIGN(MadeCommit made, make_member_commit(s, std::move(adds), self, now));
  if (!made.welcome) return core_failure("commit added nobody");

  // The commit is encrypted under the current epoch, whose keys the other members still hold.
  // Working on a copy means that a failure while encrypting or encoding leaves the ratchet where
  // it was.
  SecretTree secrets = s.secret_tree;
  TRY_ASSIGN(const PrivateMessage message, protect_private(made.content, secrets, s.epoch.sender_data_secret));
  AddResult out;
  TRY_ASSIGN(out.commit, write_message(WireFormat::PrivateMessage, message));
  TRY_ASSIGN(out.welcome, write_message(WireFormat::Welcome, *made.welcome));
  // Stored even though the commit is only pending: the key has been used, so discarding the commit
  // must not make it available again.
  s.secret_tree = std::move(secrets);
  s.pending = std::move(made.next);
  s.pending_is_external = false;
  return out;
}

Result<Bytes> Group::remove_members(const std::vector<uint32_t>& leaves, const Signer& self, uint64_t now) {
  GroupState& s = *state_;
  if (!s.active) return not_ready("group is inactive");
  if (s.pending) return not_ready("a commit is already pending");
  if (!s.has_epoch_keys) return not_ready("group is not joined yet");
  if (leaves.empty()) return core_failure("no members to remove");
  TRY(s.load_tree());
  std::vector<Proposal> removes;
  for (uint32_t leaf : leaves) removes.push_back(Proposal::remove(leaf));
  TRY_ASSIGN(MadeCommit made, make_member_commit(s, std::move(removes), self, now));

  // As in add_members, the ratchet advances and the commit becomes pending only once the message
  // is fully encoded.
  SecretTree secrets = s.secret_tree;
  TRY_ASSIGN(const PrivateMessage message, protect_private(made.content, secrets, s.epoch.sender_data_secret));
  TRY_ASSIGN(Bytes commit, write_message(WireFormat::PrivateMessage, message));
  s.secret_tree = std::move(secrets);
  s.pending = std::move(made.next);
  s.pending_is_external = false;
  return commit;
}

Result<Bytes> Group::group_info(const Signer& self) {
  GroupState& s = *state_;
  if (!s.active) return not_ready("group is inactive");
  if (!s.has_epoch_keys) return not_ready("group is not joined yet");
  TRY(s.load_tree());
  // Recomputed from the current epoch's key and transcript. A pending commit does not affect the
  // result, which describes the epoch still in force.
  const Bytes tag = confirmation_tag(s.epoch.confirmation_key, s.context.confirmed_transcript_hash);
  TRY_ASSIGN(const GroupInfo info, signed_group_info(s, tag, self));
  return write_message(WireFormat::GroupInfo, info);
}

Result<Bytes> Group::encrypt(ByteView plaintext, const Signer& self) {
  GroupState& s = *state_;
  if (!s.active) return not_ready("group is inactive");
  if (!s.has_epoch_keys) return not_ready("group is not joined yet");
  // MLS requires a member that has seen proposals to commit them before it sends application data.
  if (!s.queued.empty()) return not_ready("proposals are waiting for a commit");
  AuthenticatedContent content;
  content.wire_format = WireFormat::PrivateMessage;
  content.content.group_id = s.context.group_id;
  // A pending commit does not block sending; until it is merged, messages still go out under the
  // current epoch.
  content.content.epoch = s.context.epoch;
  content.content.sender = Sender{SenderType::Member, s.own_leaf()};
  content.content.content_type = ContentType::Application;
  content.content.application_data = Bytes(plaintext.begin(), plaintext.end());
  TRY_ASSIGN(const Bytes context, s.encoded_context());
  // The signature is made over the content and the encoded context before encryption, so it
  // travels inside the ciphertext and is bound to this epoch.
  TRY(content.sign(self.signature_seed, context));
  TRY_ASSIGN(const PrivateMessage message, protect_private(content, s.secret_tree, s.epoch.sender_data_secret));
  return write_message(WireFormat::PrivateMessage, message);
}

Result<Received> Group::process(ByteView mls_message, uint64_t now) {
  TRY_ASSIGN(ProtocolMessage message, read_protocol_message(mls_message));
  GroupState& s = *state_;
  if (message.group_id() != s.context.group_id) return core_failure("message is for another group");
  if (message.format == WireFormat::PublicMessage) {
    const SenderType sender = message.public_message.content.sender.type;
    // Checked before the activity and epoch checks, so proposals from outside the group are
    // unreadable whatever state the group is in.
    if (sender == SenderType::External || sender == SenderType::NewMemberProposal) return unreadable_message();
  }
  if (!s.active) return not_ready("group is inactive");
  if (!s.has_epoch_keys) return not_ready("group is not joined yet");
  // No past epochs are kept, so at epoch 5 a message from epoch 4 is refused just like one from
  // epoch 6.
  if (message.epoch() != s.context.epoch) return core_failure("message is not from the current epoch");

  TRY_ASSIGN(const Bytes context, s.encoded_context());
  // Decryption consumes ratchet keys; they are kept only if the whole message is accepted.
  SecretTree secrets = s.secret_tree;
  AuthenticatedContent content;
  if (message.format == WireFormat::PublicMessage) {
    TRY_ASSIGN(content, engine(unprotect_public(message.public_message, s.epoch.membership_key, context)));
  } else {
    TRY_ASSIGN(content, engine(unprotect_private(message.private_message, secrets, s.epoch.sender_data_secret)));
  }

  const FramedContent& framed = content.content;
  // Application data needs only the sender's leaf; handshake messages work on the whole tree.
  if (framed.content_type != ContentType::Application) TRY(s.load_tree());
  std::optional<LeafNode> sender_leaf;
  Bytes signature_key;
  // A member's key comes from its leaf in the tree. A joiner by external commit has no leaf yet,
  // so its key comes from the leaf in the commit's own path, and a commit without a path is
  // refused.
  if (framed.sender.type == SenderType::Member) {
    TRY_ASSIGN(sender_leaf, s.member_leaf(framed.sender.index));
    if (!sender_leaf) return core_failure("sender is not a member");
    signature_key = sender_leaf->signature_key;
  } else if (framed.sender.type == SenderType::NewMemberCommit && framed.content_type == ContentType::Commit &&
             framed.commit.path) {
    signature_key = framed.commit.path->leaf_node.signature_key;
  } else {
    return core_failure("sender may not send this content");
  }
  // Decryption or the membership tag shows only that the sender holds group secrets; the signature
  // ties the content to one leaf. It must pass before any branch below changes the state.
  if (!content.verify(signature_key, context)) return core_failure("bad message signature");

  Received out;
  switch (framed.content_type) {
    case ContentType::Application: {
      out.kind = Received::Kind::Application;
      out.plaintext = framed.application_data;
      // sender_leaf is set here: the only non-member sender accepted above must send a commit, so
      // application data implies a member.
      out.sender_identity = sender_leaf->credential.identity;
      out.sender_signature_key = sender_leaf->signature_key;
      s.secret_tree = std::move(secrets);
      return out;
    }
    case ContentType::Proposal: {
      // External init is meaningful only inside the commit of a joiner, so it is not queued.
      if (framed.proposal.type == ProposalType::ExternalInit) return core_failure("external init outside a commit");
      TRY_ASSIGN(const Bytes encoded, content.encode());
      QueuedProposal queued;
      // The reference is computed over the encoded authenticated content, signature included, so
      // that a later commit can name this proposal by it.
      TRY_ASSIGN(queued.ref, make_proposal_ref(encoded));
      queued.sender = framed.sender.index;
      queued.proposal = framed.proposal;
      s.queued.push_back(std::move(queued));
      s.secret_tree = std::move(secrets);
      out.kind = Received::Kind::Proposal;
      return out;
    }
    case ContentType::Commit: {
      // Returning here drops the copied secret tree, so no key is spent and the same commit can be
      // processed again after the pending one is discarded.
      if (s.pending) return not_ready("a commit of this device is pending");
      TRY_ASSIGN(std::unique_ptr<GroupState> next, engine(apply_commit(s, content, now)));
      // This destroys the state that `s` refers to, so the epoch below is read through state_
      // instead.
      state_ = std::move(next);
      out.kind = Received::Kind::Commit;
      out.epoch = state_->context.epoch;
      return out;
    }
  }
  return core_failure("unknown content type");
}

// Without a pending commit this changes nothing and returns the current epoch, so repeating the
// call is harmless.
Result<uint64_t> Group::merge_pending_commit() {
  GroupState& s = *state_;
  if (s.pending) {
    // Moved out first because `pending` lives inside the state that the next assignment destroys.
    // After it `s` is dangling and must not be used.
    std::unique_ptr<GroupState> next = std::move(s.pending);
    state_ = std::move(next);
  }
  return state_->context.epoch;
}

Result<void> Group::discard_pending_commit() {
  GroupState& s = *state_;
  // Before the merge, an external joiner has no epoch keys, so dropping the commit would leave a
  // group that can never be used. For a member, discarding with nothing pending succeeds.
  if (s.pending && s.pending_is_external) return core_failure("an external join cannot be discarded");
  s.pending.reset();
  return {};
}

const Bytes& Group::group_id() const { return state_->context.group_id; }
uint64_t Group::epoch() const { return state_->context.epoch; }
bool Group::active() const { return state_->active; }
bool Group::has_pending_commit() const { return state_->pending != nullptr; }
bool Group::has_queued_proposals() const { return !state_->queued.empty(); }
uint32_t Group::own_leaf() const { return state_->own_leaf(); }

// Blank leaves are left out, so a position in the result is not a leaf index: with leaves 0 and 2
// occupied, the second entry has leaf_index 2. Not const, because the tree may have to be loaded
// first.
Result<std::vector<Member>> Group::members() {
  TRY(state_->load_tree());
  std::vector<Member> out;
  const RatchetTree& tree = state_->tree();
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    if (const LeafNode* leaf = tree.leaf(i)) out.push_back(Member{i, leaf->credential.identity, leaf->signature_key});
  }
  return out;
}

Result<SecretBytes> Group::export_secret(std::string_view label, ByteView context, uint16_t length) const {
  if (!state_->active) return not_ready("group is inactive");
  if (!state_->has_epoch_keys) return not_ready("group is not joined yet");
  return mls_exporter(state_->epoch.exporter_secret, label, context, length);
}

Bytes Group::epoch_authenticator() const {
  const SecretBytes& a = state_->epoch.epoch_authenticator;
  return Bytes(a.data(), a.data() + a.size());
}

Result<Bytes> Group::serialize() const {
  tls::Writer w;
  state_->write(w);
  return std::move(w).finish();
}

Result<Group> Group::deserialize(ByteView data) {
  auto state = tls::decode_all<std::unique_ptr<GroupState>>(data, GroupState::read);
  // Saved state is not a message, so every decoding failure is reported as damaged state rather
  // than as unreadable input.
  if (!state.ok()) return damaged_state();
  return Group(std::move(state).value());
}

}  // namespace nalvek::mls
