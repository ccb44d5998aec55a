// Group engine scenarios between several members, each state saved and restored between steps
// as the device does.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/random.h"
#include "mls/framing.h"
#include "mls/group.h"
#include "mls/group_state.h"
#include "vector_cases.h"

namespace nalvek::mls {
namespace {

using test::must;

// Read once, so key package lifetimes and all operations in a run share one clock value and no
// test depends on how long it takes.
const uint64_t kNow = static_cast<uint64_t>(std::time(nullptr));

// One device: its signing identity, one key package with the private keys that belong to it, and
// its group. `group` stays empty until the creator() helper, join() or a test fills it, and the
// other methods need it filled.
struct Client {
  std::string name;
  Signer signer;
  KeyPackageKeys keys;
  Bytes key_package;
  std::optional<Group> group;

  explicit Client(std::string who) : name(std::move(who)) {
    SecretBytes seed(32);
    EXPECT_TRUE(crypto::random_bytes(seed.span()).ok());
    const auto pub = must(crypto::ed25519_public(seed));
    const Bytes identity(name.begin(), name.end());
    // Set before the leaf is built, because the leaf copies its signature key and credential from
    // here.
    signer = Signer{Credential::basic(identity), Bytes(pub.begin(), pub.end()), seed};

    auto init = must(crypto::hpke::generate_key_pair());
    auto enc = must(crypto::hpke::generate_key_pair());
    LeafNode leaf;
    leaf.encryption_key = enc.public_key;
    leaf.signature_key = signer.signature_key;
    leaf.credential = signer.credential;
    leaf.capabilities.versions = {kProtocolVersionMls10};
    leaf.capabilities.cipher_suites = {kCipherSuite};
    leaf.capabilities.credentials = {kCredentialBasic};
    leaf.source = LeafNodeSource::KeyPackage;
    // Valid from one hour ago until 84 days from now (84 * 86400 = 7257600 seconds). The expiry
    // check in BadKeyPackagesFailTheWholeAdd relies on this upper end.
    leaf.lifetime = Lifetime{kNow - 3600, kNow + 7257600};
    // A key package leaf belongs to no group yet, so it is signed with an empty group id and index
    // 0. It must be signed before the package, whose own signature covers the leaf.
    EXPECT_TRUE(leaf.sign(seed, {}, 0).ok());
    keys.package.init_key = init.public_key;
    keys.package.leaf_node = std::move(leaf);
    EXPECT_TRUE(keys.package.sign(seed).ok());
    keys.init_private_key = init.private_key;
    keys.encryption_private_key = enc.private_key;
    // Encoded last, so the bytes handed to others contain both signatures.
    key_package = must(keys.package.encode());
  }

  // Dereferences the optional without a check, so call it only once the client has a group.
  Group& g() { return *group; }

  // The device keeps nothing between operations but the saved bytes.
  void reload() {
    // If the bytes can't be restored, ASSERT_TRUE returns here and the old group stays in memory.
    const Bytes saved = must(group->serialize());
    auto restored = Group::deserialize(saved);
    ASSERT_TRUE(restored.ok());
    group = std::move(restored).value();
  }

  // Uses the private keys made in the constructor, so the Welcome must have been built from this
  // client's own key_package. The reload also proves that a freshly joined state can be saved.
  void join(const Bytes& welcome) {
    auto joined = Group::join(welcome, keys, signer);
    ASSERT_TRUE(joined.ok()) << name << ": " << joined.error().message;
    group = std::move(joined).value();
    reload();
  }

  // Records a test failure when the message is refused and then returns a default Received. Tests
  // that expect a refusal therefore call g().process directly.
  Received process(const Bytes& message) {
    auto received = group->process(message, kNow);
    EXPECT_TRUE(received.ok()) << name << ": " << (received.ok() ? "" : received.error().message);
    reload();
    return received.ok() ? std::move(received).value() : Received{};
  }

  // Reloads after sealing, so the progress of the sending keys has to survive in the saved bytes.
  // If it were lost, the next message would use the same key again.
  Bytes encrypt(std::string_view text) {
    const Bytes plaintext(text.begin(), text.end());
    Bytes out = must(group->encrypt(plaintext, signer));
    reload();
    return out;
  }

  // Label, context and length are fixed so that the results of different members can be compared.
  Bytes exported() const { return test::to_bytes(must(group->export_secret("corvane typing", {}, 32))); }
};

class GroupScenario : public ::testing::Test {
 protected:
  const Bytes group_id = Bytes(16, 0xAB);
  // Held by pointer because tests keep the references that make() returns while more clients are
  // added. With plain Client elements, a growing vector would move them and leave those references
  // dangling.
  std::vector<std::unique_ptr<Client>> clients;

  Client& make(const std::string& name) {
    clients.push_back(std::make_unique<Client>(name));
    return *clients.back();
  }

  Client& creator() {
    Client& a = make("alice");
    auto created = Group::create(group_id, a.signer, kNow);
    EXPECT_TRUE(created.ok());
    a.group = std::move(created).value();
    a.reload();
    return a;
  }

  // `adder` adds everyone in `joiners`; the others in `members` process the commit.
  void add(Client& adder, const std::vector<Client*>& joiners, const std::vector<Client*>& members = {}) {
    std::vector<Bytes> packages;
    for (Client* j : joiners) packages.push_back(j->key_package);
    // Only prepares the commit: the adder stays in its old epoch until the merge below. From epoch
    // 0, for example, it is still at 0 while the others process the commit and reaches 1 on
    // merging.
    auto added = adder.g().add_members(packages, adder.signer, kNow);
    ASSERT_TRUE(added.ok()) << added.error().message;
    // Reloading between commit and merge checks that a pending commit is part of the saved state.
    adder.reload();
    // `members` must list each existing member that the test uses afterwards. One left out stays
    // in the old epoch.
    for (Client* m : members) EXPECT_EQ(m->process(added.value().commit).kind, Received::Kind::Commit);
    ASSERT_TRUE(adder.g().merge_pending_commit().ok());
    adder.reload();
    for (Client* j : joiners) j->join(added.value().welcome);
  }

  // Compares everyone with the first entry. Equal exported secrets and authenticators show that
  // the members derived the same keys, which an equal epoch number alone would not.
  void expect_agreement(const std::vector<Client*>& members) {
    for (Client* m : members) {
      EXPECT_EQ(m->g().epoch(), members[0]->g().epoch()) << m->name;
      EXPECT_EQ(m->exported(), members[0]->exported()) << m->name;
      EXPECT_EQ(m->g().epoch_authenticator(), members[0]->g().epoch_authenticator()) << m->name;
      EXPECT_EQ(m->g().members().value().size(), members[0]->g().members().value().size()) << m->name;
    }
  }
};

TEST_F(GroupScenario, NewGroupHasOnlyItsCreator) {
  Client& a = creator();
  EXPECT_EQ(a.g().epoch(), 0u);
  ASSERT_EQ(a.g().members().value().size(), 1u);
  EXPECT_EQ(a.g().members().value()[0].identity, (Bytes{'a', 'l', 'i', 'c', 'e'}));
  EXPECT_EQ(a.g().members().value()[0].signature_key, a.signer.signature_key);
}

TEST_F(GroupScenario, AddOneThenNineAndTalk) {
  Client& a = creator();
  Client& b = make("bob");
  add(a, {&b});
  EXPECT_EQ(a.g().epoch(), 1u);
  expect_agreement({&a, &b});

  const Received got = b.process(a.encrypt("hello"));
  EXPECT_EQ(got.kind, Received::Kind::Application);
  EXPECT_EQ(got.plaintext, (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(got.sender_identity, (Bytes{'a', 'l', 'i', 'c', 'e'}));
  EXPECT_EQ(got.sender_signature_key, a.signer.signature_key);

  std::vector<Client*> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(&make("member" + std::to_string(i)));
  // Here bob commits, so a member who came in through a Welcome must be able to add others. Alice
  // is the only other existing member and has to process the commit.
  add(b, nine, {&a});
  std::vector<Client*> everyone{&a, &b};
  everyone.insert(everyone.end(), nine.begin(), nine.end());
  expect_agreement(everyone);
  EXPECT_EQ(a.g().members().value().size(), 11u);
  for (Client* m : everyone) {
    // The sender is skipped, as it doesn't open its own messages.
    if (m == nine[4]) continue;
    // Encrypts anew on every pass, ten messages in all. The last receiver sees the tenth message
    // as its first from this sender and has to skip over the nine keys before it.
    EXPECT_EQ(m->process(nine[4]->encrypt("hi all")).kind, Received::Kind::Application);
  }
}

TEST_F(GroupScenario, RemovedMemberBecomesInactive) {
  Client& a = creator();
  Client& b = make("bob");
  Client& c = make("carol");
  add(a, {&b, &c});
  auto removed = a.g().remove_members({c.g().own_leaf()}, a.signer, kNow);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(b.process(removed.value()).kind, Received::Kind::Commit);
  // Taken before carol processes her removal, to have the secrets she held until then for the
  // search below.
  auto last = tls::decode_all<std::unique_ptr<GroupState>>(must(c.g().serialize()), GroupState::read);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(c.process(removed.value()).epoch, 2u);
  EXPECT_FALSE(c.g().active());
  // The removed member keeps none of the secrets and private keys it held until then.
  const Bytes kept = must(c.g().serialize());
  // The pointers collected below point into this state, which `last` owns, so `last` has to
  // outlive the loop.
  const GroupState& before = *last.value();
  std::vector<const SecretBytes*> secrets{&before.epoch.sender_data_secret, &before.epoch.exporter_secret,
                                          &before.epoch.external_secret,    &before.epoch.confirmation_key,
                                          &before.epoch.membership_key,     &before.epoch.epoch_authenticator,
                                          &before.epoch.init_secret,        &before.keys.leaf_key};
  // Bound by reference so that &key is the address of the stored key and not of a copy that dies
  // with each pass.
  for (const auto& [node, key] : before.keys.path_keys) secrets.push_back(&key);
  for (const SecretBytes* s : secrets) {
    // An empty secret would be found at the start of any bytes, and a very short one could match
    // by chance. The size is settled first so that the search means something.
    ASSERT_EQ(s->size(), 32u);
    EXPECT_EQ(std::search(kept.begin(), kept.end(), s->view().begin(), s->view().end()), kept.end());
  }
  // Alice merges only now, after the others have processed the commit. Her next message then
  // belongs to epoch 2, which bob has reached and carol can't read.
  ASSERT_TRUE(a.g().merge_pending_commit().ok());
  expect_agreement({&a, &b});
  EXPECT_EQ(a.g().members().value().size(), 2u);

  const Bytes next = a.encrypt("after");
  EXPECT_FALSE(c.g().process(next, kNow).ok());
  EXPECT_FALSE(c.g().encrypt(Bytes{1}, c.signer).ok());
  EXPECT_FALSE(c.g().export_secret("corvane typing", {}, 32).ok());
  EXPECT_FALSE(c.g().group_info(c.signer).ok());
  EXPECT_EQ(b.process(next).kind, Received::Kind::Application);
}

TEST_F(GroupScenario, PendingCommitBlocksAnotherButNotEncryption) {
  Client& a = creator();
  Client& b = make("bob");
  Client& c = make("carol");
  ASSERT_TRUE(a.g().add_members({b.key_package}, a.signer, kNow).ok());
  EXPECT_TRUE(a.g().has_pending_commit());
  EXPECT_FALSE(a.g().add_members({c.key_package}, a.signer, kNow).ok());
  // Sealing still uses the current epoch, which the pending commit has not changed.
  EXPECT_TRUE(a.g().encrypt(Bytes{1, 2}, a.signer).ok());
  ASSERT_TRUE(a.g().discard_pending_commit().ok());
  EXPECT_EQ(a.g().epoch(), 0u);
  EXPECT_FALSE(a.g().has_pending_commit());
  // Merging with nothing pending is a success that returns the current epoch, not an error.
  EXPECT_EQ(must(a.g().merge_pending_commit()), 0u) << "nothing pending";
  // After the discard the group is as it was, so adding carol works and leads to epoch 1, as if
  // bob had never been added.
  add(a, {&c});
  expect_agreement({&a, &c});
}

TEST_F(GroupScenario, BadKeyPackagesFailTheWholeAdd) {
  Client& a = creator();
  Client& b = make("bob");
  Bytes truncated = b.key_package;
  truncated.pop_back();
  // The first package is good and the second is one byte short. The call fails as a whole and
  // leaves no pending commit for the good one.
  auto unreadable = a.g().add_members({b.key_package, truncated}, a.signer, kNow);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind, ErrorKind::UnreadableMessage);
  EXPECT_FALSE(a.g().has_pending_commit());

  Bytes forged = b.key_package;
  forged[forged.size() - 1] ^= 1;  // last byte of the signature
  auto invalid = a.g().add_members({forged}, a.signer, kNow);
  ASSERT_FALSE(invalid.ok());
  // The forged package still parses and fails only on its signature, so the error kind differs
  // from the truncated one above.
  EXPECT_EQ(invalid.error().kind, ErrorKind::CoreFailure);
  EXPECT_FALSE(a.g().add_members({}, a.signer, kNow).ok());
  // 8000000 seconds ahead is 742400 past the end of the package's lifetime of 7257600.
  EXPECT_FALSE(a.g().add_members({b.key_package}, a.signer, kNow + 8000000).ok()) << "expired";
}

TEST_F(GroupScenario, ExternalJoinAfterForgetting) {
  Client& a = creator();
  Client& b = make("bob");
  add(a, {&b});
  const Bytes info = must(a.g().group_info(a.signer));
  EXPECT_EQ(must(group_info_group_id(info)), group_id);

  // Bob still has a leaf in the group but joins again with the same signer, as if his saved state
  // were lost. The group returned here replaces the one he had.
  auto joined = Group::join_external(info, b.signer, kNow);
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  b.group = std::move(joined.value().group);
  b.reload();
  // The external join is itself a pending commit. Bob stays at epoch 1, the epoch of the group
  // information, and reaches 2 only on merging.
  EXPECT_EQ(b.g().epoch(), 1u);
  // Unlike a member's own pending commit, the commit of an external join can't be dropped.
  EXPECT_FALSE(b.g().discard_pending_commit().ok());
  EXPECT_EQ(a.process(joined.value().commit).kind, Received::Kind::Commit);
  EXPECT_EQ(must(b.g().merge_pending_commit()), 2u);
  b.reload();
  expect_agreement({&a, &b});
  EXPECT_EQ(a.g().members().value().size(), 2u) << "the rejoining device replaced its old leaf";
  EXPECT_EQ(a.process(b.encrypt("back")).plaintext, (Bytes{'b', 'a', 'c', 'k'}));
}

TEST_F(GroupScenario, NewDeviceJoinsExternally) {
  Client& a = creator();
  Client& b = make("bob");
  add(a, {&b});
  Client& c = make("carol");
  // The group information comes from bob, so a member other than the creator can let someone in.
  // Both existing members have to process the resulting commit, since either may hear from carol
  // next.
  auto joined = Group::join_external(must(b.g().group_info(b.signer)), c.signer, kNow);
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  c.group = std::move(joined.value().group);
  EXPECT_EQ(a.process(joined.value().commit).epoch, 2u);
  EXPECT_EQ(b.process(joined.value().commit).epoch, 2u);
  ASSERT_TRUE(c.g().merge_pending_commit().ok());
  c.reload();
  expect_agreement({&a, &b, &c});
  EXPECT_EQ(c.g().members().value().size(), 3u);
  EXPECT_EQ(c.process(b.encrypt("hi carol")).sender_identity, (Bytes{'b', 'o', 'b'}));
}

TEST_F(GroupScenario, ApplicationMessagesOutOfOrderWithinFive) {
  Client& a = creator();
  Client& b = make("bob");
  add(a, {&b});
  std::vector<Bytes> sent;
  // Eight messages, each one key generation further: sent[0] to sent[7].
  for (char digit = '0'; digit < '8'; ++digit) sent.push_back(a.encrypt(std::string{'m', digit}));
  EXPECT_EQ(b.process(sent[7]).plaintext, (Bytes{'m', '7'}));
  // Message 2 is five generations behind message 7, which is just within the limit, while message
  // 1 is six behind and refused. process() reloads in between, so the keys kept for skipped
  // messages must survive saving.
  EXPECT_EQ(b.process(sent[2]).plaintext, (Bytes{'m', '2'}));
  EXPECT_FALSE(b.g().process(sent[1], kNow).ok()) << "six generations behind";
  EXPECT_FALSE(b.g().process(sent[7], kNow).ok()) << "replay";
}

TEST_F(GroupScenario, MessagesOfThePreviousEpochAreRefused) {
  Client& a = creator();
  Client& b = make("bob");
  Client& c = make("carol");
  add(a, {&b});
  const Bytes old = a.encrypt("old");
  // Passes bob as a member so that he moves on to epoch 2 while `old` still belongs to epoch 1.
  add(a, {&c}, {&b});
  auto late = b.g().process(old, kNow);
  ASSERT_FALSE(late.ok());
  // The message is well formed and only its epoch is wrong, hence not UnreadableMessage.
  EXPECT_EQ(late.error().kind, ErrorKind::CoreFailure);
}

TEST_F(GroupScenario, TamperedCommitLeavesTheGroupUntouched) {
  Client& a = creator();
  Client& b = make("bob");
  Client& c = make("carol");
  add(a, {&b});
  auto added = a.g().add_members({c.key_package}, a.signer, kNow);
  ASSERT_TRUE(added.ok());
  Bytes bad = added.value().commit;
  bad[bad.size() - 20] ^= 0x40;
  // Calls the group directly, without a reload, so the checks that follow see what the failed
  // attempt left in memory.
  EXPECT_FALSE(b.g().process(bad, kNow).ok());
  EXPECT_EQ(b.g().epoch(), 1u);
  // The intact commit must still be accepted by the same group, which shows that the refused one
  // used up nothing. Bob is then at epoch 2, so the same commit no longer fits when it comes
  // again.
  EXPECT_EQ(b.process(added.value().commit).kind, Received::Kind::Commit);
  auto again = b.g().process(added.value().commit, kNow);
  EXPECT_FALSE(again.ok()) << "a commit of the previous epoch";
}

TEST_F(GroupScenario, WrongKindsOfInputAreUnreadable) {
  Client& a = creator();
  Client& b = make("bob");
  auto added = a.g().add_members({b.key_package}, a.signer, kNow);
  ASSERT_TRUE(added.ok());
  const Bytes& welcome = added.value().welcome;
  // A Welcome is a valid MLS message, only not one that a group can process, so the kind is
  // UnreadableMessage as for broken bytes.
  auto as_message = a.g().process(welcome, kNow);
  ASSERT_FALSE(as_message.ok());
  EXPECT_EQ(as_message.error().kind, ErrorKind::UnreadableMessage);
  EXPECT_EQ(message_group_id(welcome).error().kind, ErrorKind::UnreadableMessage);
  EXPECT_EQ(must(message_group_id(added.value().commit)), group_id);
  // One reference for the one package that was added.
  EXPECT_EQ(must(welcome_key_package_refs(welcome)).size(), 1u);
  EXPECT_FALSE(Group::join_external(welcome, b.signer, kNow).ok());

  Client& c = make("carol");
  // The Welcome can be read but was made for bob's key package and not for carol's, so joining
  // fails with CoreFailure instead of UnreadableMessage.
  auto not_for_me = Group::join(welcome, c.keys, c.signer);
  ASSERT_FALSE(not_for_me.ok());
  EXPECT_EQ(not_for_me.error().kind, ErrorKind::CoreFailure);
}

// This client never proposes; another implementation's member does, here built from its saved state.
std::vector<Bytes> proposals_from(Client& sender, std::vector<Proposal> proposals) {
  // Works on a copy of the sender's state, so the keys used here advance in the copy and not in
  // the sender's own group. Pass several proposals in one call: a second call in the same epoch
  // would start from the same keys again, and receivers refuse a key used twice.
  auto restored = tls::decode_all<std::unique_ptr<GroupState>>(must(sender.g().serialize()), GroupState::read);
  EXPECT_TRUE(restored.ok());
  GroupState& state = *restored.value();
  std::vector<Bytes> out;
  for (Proposal& proposal : proposals) {
    AuthenticatedContent content;
    content.wire_format = WireFormat::PrivateMessage;
    content.content.group_id = state.context.group_id;
    content.content.epoch = state.context.epoch;
    content.content.sender = Sender{SenderType::Member, state.own_leaf()};
    content.content.content_type = ContentType::Proposal;
    content.content.proposal = std::move(proposal);
    // Signed last, when all content fields are set, and over the sender's current group context,
    // which receivers in the same epoch share.
    EXPECT_TRUE(content.sign(sender.signer.signature_seed, must(state.encoded_context())).ok());
    const PrivateMessage message = must(protect_private(content, state.secret_tree, state.epoch.sender_data_secret));
    tls::Writer w;
    write_message_header(w, WireFormat::PrivateMessage);
    message.write(w);
    out.push_back(must(std::move(w).finish()));
  }
  return out;
}

TEST_F(GroupScenario, ProposalsFromOthersAreQueuedAndCommittedByReference) {
  Client& a = creator();
  Client& b = make("bob");
  Client& c = make("carol");
  Client& d = make("dave");
  add(a, {&b, &c, &d});
  const Bytes proposal = proposals_from(b, {Proposal::remove(c.g().own_leaf())})[0];
  // Both alice and dave need the proposal, because the later commit refers to it instead of
  // repeating it. Dave could not process that commit without having it queued.
  EXPECT_EQ(a.process(proposal).kind, Received::Kind::Proposal);
  EXPECT_EQ(d.process(proposal).kind, Received::Kind::Proposal);
  EXPECT_TRUE(a.g().has_queued_proposals());
  // Application messages are refused while proposals are queued, unlike with a pending commit,
  // where encryption goes on.
  EXPECT_FALSE(a.g().encrypt(Bytes{1}, a.signer).ok()) << "proposals wait for a commit";

  Client& e = make("eve");
  // The caller names only eve, yet the commit also takes in the queued removal. Bob and carol are
  // left behind in the old epoch, which is why the agreement check leaves them out.
  add(a, {&e}, {&d});
  EXPECT_FALSE(a.g().has_queued_proposals());
  expect_agreement({&a, &d, &e});
  EXPECT_EQ(a.g().members().value().size(), 4u) << "carol removed, eve added";
  const std::vector<Member> members = must(e.g().members());
  for (const Member& m : members) EXPECT_NE(m.signature_key, c.signer.signature_key);
  EXPECT_EQ(d.process(a.encrypt("welcome eve")).kind, Received::Kind::Application);
}

TEST_F(GroupScenario, InvalidQueuedProposalsDoNotBlockOwnCommits) {
  Client& a = creator();
  Client& b = make("bob");
  Client& d = make("dave");
  add(a, {&b, &d});
  // No leaf 99 exists. The proposal is still queued on arrival, so its validity is judged only
  // when a commit is made.
  const Bytes bogus = proposals_from(b, {Proposal::remove(99)})[0];
  EXPECT_EQ(a.process(bogus).kind, Received::Kind::Proposal);
  EXPECT_EQ(d.process(bogus).kind, Received::Kind::Proposal);
  Client& e = make("eve");
  add(a, {&e}, {&d});
  // The invalid proposal doesn't stay behind after the commit, where it would keep blocking
  // encryption.
  EXPECT_FALSE(a.g().has_queued_proposals());
  expect_agreement({&a, &d, &e});
  // Three members plus eve, so the bogus removal took nobody out.
  EXPECT_EQ(a.g().members().value().size(), 4u);
}

TEST_F(GroupScenario, UpdateAndExtensionsFromOthersAreApplied) {
  Client& a = creator();
  Client& b = make("bob");
  Client& d = make("dave");
  add(a, {&b, &d});

  const uint32_t bob = b.g().own_leaf();
  auto saved = tls::decode_all<std::unique_ptr<GroupState>>(must(b.g().serialize()), GroupState::read);
  ASSERT_TRUE(saved.ok());
  // Decoding a GroupState leaves its tree unread, so load_tree() has to come before tree().
  ASSERT_TRUE(saved.value()->load_tree().ok());
  ASSERT_NE(saved.value()->tree().leaf(bob), nullptr);
  Proposal update;
  update.type = ProposalType::Update;
  update.leaf_node = *saved.value()->tree().leaf(bob);
  update.leaf_node.source = LeafNodeSource::Update;
  // Only the public half of the new pair is kept, so bob can't use the updated leaf. The test
  // leaves him out from the commit onwards.
  update.leaf_node.encryption_key = must(crypto::hpke::generate_key_pair()).public_key;
  // An update leaf is signed for one group and one position, unlike the key package leaf in
  // Client. Signing comes after the last field change, which would otherwise break the signature.
  ASSERT_TRUE(update.leaf_node.sign(b.signer.signature_seed, group_id, bob).ok());

  Proposal extensions;
  extensions.type = ProposalType::GroupContextExtensions;
  extensions.extensions = {Extension{kExtensionRequiredCapabilities, Bytes{0, 0, 0}}};
  for (const Bytes& proposal : proposals_from(b, {update, extensions})) {
    EXPECT_EQ(a.process(proposal).kind, Received::Kind::Proposal);
    EXPECT_EQ(d.process(proposal).kind, Received::Kind::Proposal);
  }

  Client& e = make("eve");
  add(a, {&e}, {&d});
  expect_agreement({&a, &d, &e});
  EXPECT_EQ(d.process(e.encrypt("extensions agreed")).kind, Received::Kind::Application);
  const Bytes info = must(a.g().group_info(a.signer));
  // Frank is an outsider who knows the group only from `info`, so his join shows that the
  // extensions set by the commit reached it.
  auto rejoined = Group::join_external(info, make("frank").signer, kNow);
  EXPECT_TRUE(rejoined.ok()) << "group information carries the new extensions";
}

TEST_F(GroupScenario, SavedStateRejectsDamage) {
  Client& a = creator();
  const Bytes saved = must(a.g().serialize());
  // Saving a restored state must give the same bytes again.
  EXPECT_EQ(must(Group::deserialize(saved).value().serialize()), saved);
  Bytes longer = saved;
  longer.push_back(0);
  // Nothing at all, one byte missing and one byte too many: leftover bytes count as damage just as
  // missing ones do.
  for (const Bytes& bad : {Bytes{}, Bytes(saved.begin(), saved.end() - 1), longer}) {
    auto restored = Group::deserialize(bad);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().kind, ErrorKind::DamagedState);
  }
}

TEST_F(GroupScenario, SavedTreeIsDecodedOnlyWhenNeeded) {
  Client& a = creator();
  Client& b = make("bob");
  Client& d = make("dave");
  add(a, {&b, &d});
  // Application messages read the sender's leaf alone, and the saved tree comes back unchanged.
  const Bytes before = must(b.g().serialize());
  EXPECT_EQ(b.process(d.encrypt("hello")).sender_identity, (Bytes{'d', 'a', 'v', 'e'}));
  auto saved = tls::decode_all<std::unique_ptr<GroupState>>(must(b.g().serialize()), GroupState::read);
  ASSERT_TRUE(saved.ok());
  auto old_state = tls::decode_all<std::unique_ptr<GroupState>>(before, GroupState::read);
  ASSERT_TRUE(old_state.ok() && old_state.value()->load_tree().ok() && saved.value()->load_tree().ok());
  // Only the trees are compared, because opening the message is meant to change other parts of the
  // state, such as the message keys.
  EXPECT_EQ(must(old_state.value()->tree().encode()), must(saved.value()->tree().encode()));

  // A tree damaged in storage fails the operations that need it with a clear error.
  Bytes damaged = must(b.g().serialize());
  // Leaf 2 is dave's, the third member after alice and bob. Its encoding is searched for in the
  // saved bytes to find where the tree can be damaged.
  const Bytes leaf = must(saved.value()->tree().leaf(2)->encode());
  auto at = std::search(damaged.begin(), damaged.end(), leaf.begin(), leaf.end());
  ASSERT_NE(at, damaged.end());
  // The leaf ends with its 64-byte Ed25519 signature, whose length is written as the two bytes 40
  // 40. This changes the second one, giving 40 7f, a length of 127, which is 63 more than is
  // there.
  at[leaf.size() - 65] = 0x7f;  // the signature's length header: past the end of the tree
  // Restoring still succeeds, because the tree is kept as bytes and not decoded at this point.
  Group broken = std::move(Group::deserialize(damaged)).value();
  auto members = broken.members();
  ASSERT_FALSE(members.ok());
  EXPECT_EQ(members.error().message, "stored group state is damaged: unreadable ratchet tree");
  // Even an application message needs the sender's leaf, so the damage stops this too.
  EXPECT_FALSE(broken.process(d.encrypt("again"), kNow).ok());
  // The failed operations must leave the state alone: it saves to the same damaged bytes, with no
  // key used up.
  EXPECT_EQ(must(broken.serialize()), damaged);
}

}  // namespace
}  // namespace nalvek::mls
