/*
 * Takes several devices in one process through the life of a group and checks epochs, members,
 * messages and errors at each stage. A device that adds or removes members gets a commit, which
 * stays pending until it merges it; devices already in the group process that commit, while new
 * ones join from the welcome. Agreement is then checked by comparing secrets exported on each
 * side. Many steps are separated by a save and restore, so that whatever a later step needs must
 * be part of the saved state.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "device/helpers.h"
#include "device/state_format.h"
#include "mls/framing.h"
#include "mls/group_info.h"

namespace nalvek::test {
namespace {

using device::Device;

const Bytes kGroup = bytes_of("0123456789abcdef");

// Every step goes through a saved state, as the client's device steps do.
void reload(Device& device) {
  // Restoring from the export drops whatever lives only in memory. The caller's device is replaced
  // after the restore has succeeded; a failed assertion leaves just this helper, so the test then
  // goes on with the old device.
  auto restored = Device::restore(device.export_state());
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  device = std::move(restored).value();
}

// The private keys of the package stay in this device's state, so a welcome made from it can be
// opened by this device and not by another.
Bytes key_package(Device& device) {
  auto packages = device.key_packages(1);
  EXPECT_TRUE(packages.ok());
  return packages.value().at(0);
}

// Counts the records in the saved state, which lets a test see that one record has taken the place
// of another.
std::size_t store_size(const Device& device) {
  return device::decode_state(device.export_state()).value().store.size();
}

// The value of a result that should succeed; a failure is reported and yields an empty value.
template <class T>
T expect_ok(Result<T> result) {
  // ADD_FAILURE marks the test as failed but does not stop it, so the caller continues with a
  // default-built value. T must therefore be default constructible.
  if (!result.ok()) {
    ADD_FAILURE() << result.error().message;
    return T{};
  }
  return std::move(result).value();
}

// Overload for steps that return no value; it reports a failure and lets the test go on.
void expect_ok(const Result<void>& result) {
  if (!result.ok()) ADD_FAILURE() << result.error().message;
}

// A group of `creator` and the given joiners, added in one commit and merged.
void form_group(Device& creator, const std::vector<Device*>& joiners) {
  // The creator holds leaf 0 and the joiners follow in the order of the list, which tests that
  // index into members() depend on. The group starts at epoch 0 and the single commit moves it to
  // 1, however many joiners there are.
  expect_ok(creator.create_group(kGroup));
  std::vector<Bytes> packages;
  for (Device* joiner : joiners) packages.push_back(key_package(*joiner));
  auto added = expect_ok(creator.add_members(kGroup, {packages.begin(), packages.end()}));
  EXPECT_EQ(expect_ok(creator.merge_pending_commit(kGroup)), 1u);
  // One welcome serves the whole list: each joiner finds the part meant for its own key package.
  for (Device* joiner : joiners) EXPECT_EQ(expect_ok(joiner->join(added.welcome)), kGroup);
}

// An exported secret is derived from the secrets of the current epoch, so two devices get equal
// bytes when they share the same epoch of the same group. The value is copied into plain Bytes to
// be compared by the test macros.
Bytes secret(const Device& device, const char* label = "corvane typing", uint32_t length = 32) {
  SecretBytes value = expect_ok(device.export_secret(kGroup, label, length));
  return Bytes(value.view().begin(), value.view().end());
}

TEST(DeviceGroup, NewGroupHasOnlyThisDeviceAtEpochZero) {
  Device alice = new_device("alice");
  expect_ok(alice.create_group(kGroup));
  reload(alice);
  EXPECT_EQ(expect_ok(alice.epoch(kGroup)), 0u);
  auto members = expect_ok(alice.members(kGroup));
  // Fatal on purpose: indexing members[0] below would be undefined on an empty list.
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].identity, bytes_of("alice"));
  EXPECT_EQ(members[0].signature_key, alice.signature_key());
}

TEST(DeviceGroup, AStoredGroupIsNeverReplaced) {
  Device alice = new_device("alice");
  expect_ok(alice.create_group(kGroup));
  const Bytes before = alice.export_state();
  auto again = alice.create_group(kGroup);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::CoreFailure);
  // Comparing whole exports shows that the refused call changed nothing at all in the saved state,
  // not just that the group is still there.
  EXPECT_EQ(alice.export_state(), before);
}

TEST(DeviceGroup, UnknownGroupsAreReported) {
  Device alice = new_device("alice");
  const Bytes other = bytes_of("no such group");
  // A genuine package, so that the missing group is the one thing wrong with the request. The
  // export request below is likewise within its limits, because those are checked before the group
  // is looked up.
  Bytes package = key_package(alice);
  EXPECT_ERROR(alice.add_members(other, {package}), UnknownGroup, "unknown chat group");
  EXPECT_ERROR(alice.remove_members(other, {alice.signature_key()}), UnknownGroup, "unknown chat group");
  EXPECT_ERROR(alice.group_info(other), UnknownGroup, "unknown chat group");
  EXPECT_ERROR(alice.encrypt(other, bytes_of("hi")), UnknownGroup, "unknown chat group");
  EXPECT_ERROR(alice.epoch(other), UnknownGroup, "unknown chat group");
  EXPECT_ERROR(alice.export_secret(other, "corvane typing", 32), UnknownGroup, "unknown chat group");
  EXPECT_ERROR(alice.members(other), UnknownGroup, "unknown chat group");
  EXPECT_ERROR(alice.merge_pending_commit(other), UnknownGroup, "unknown chat group");
  EXPECT_ERROR(alice.discard_pending_commit(other), UnknownGroup, "unknown chat group");
  const Bytes before = alice.export_state();
  // Forgetting is the exception among these calls: for an unknown group it succeeds and leaves the
  // state as it was.
  expect_ok(alice.forget_group(other));
  EXPECT_EQ(alice.export_state(), before);
}

TEST(DeviceGroup, AddJoinAndAgree) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  expect_ok(alice.create_group(kGroup));
  auto added = expect_ok(alice.add_members(kGroup, {key_package(bob)}));
  // The save falls between making the commit and merging it, so the pending commit has to survive
  // in the stored state.
  reload(alice);
  EXPECT_EQ(expect_ok(alice.merge_pending_commit(kGroup)), 1u);
  reload(bob);
  const std::size_t before_join = store_size(bob);
  EXPECT_EQ(expect_ok(bob.join(added.welcome)), kGroup);
  // The ordinary package's keys are gone; the group's record took their place.
  EXPECT_EQ(store_size(bob), before_join);
  reload(bob);
  EXPECT_EQ(expect_ok(bob.epoch(kGroup)), 1u);
  // Lengths 1 and 64 are the two ends of the accepted range; 0 and 65 are refused as bad export
  // requests.
  for (auto [label, length] :
       std::vector<std::pair<const char*, uint32_t>>{{"corvane typing", 32}, {"x", 1}, {"label", 64}}) {
    EXPECT_EQ(secret(alice, label, length), secret(bob, label, length)) << label;
    EXPECT_EQ(secret(alice, label, length).size(), length);
  }
  auto keys = expect_ok(bob.members(kGroup));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].identity, bytes_of("bob"));
  EXPECT_EQ(keys[1].signature_key, bob.signature_key());
}

TEST(DeviceGroup, AddRefusesUnreadableInvalidAndEmptyInputWithoutPendingCommit) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  expect_ok(alice.create_group(kGroup));
  Bytes good = key_package(bob);
  // A key package ends with its signature, so cutting three bytes leaves a length that promises
  // more than is there and the package cannot be read.
  Bytes truncated(good.begin(), good.end() - 3);
  EXPECT_ERROR(alice.add_members(kGroup, {good, truncated}), UnreadableMessage, "message could not be read");
  Bytes other_version = good;
  // The package starts with a two-byte protocol version, 0x0001 for MLS 1.0. Changing the low byte
  // gives 0x0002, yet with a truncated package beside it the answer is still that the message
  // could not be read.
  other_version[1] = 0x02;
  EXPECT_ERROR(alice.add_members(kGroup, {other_version, truncated}), UnreadableMessage, "message could not be read");
  Bytes forged = good;
  // The last byte belongs to the signature. Flipping one bit keeps the structure readable but
  // makes the signature wrong, which is why CoreFailure is expected here and not
  // UnreadableMessage.
  forged.back() ^= 0x01;
  auto invalid = alice.add_members(kGroup, {good, forged});
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().kind, ErrorKind::CoreFailure);
  auto empty = alice.add_members(kGroup, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ErrorKind::CoreFailure);
  // Nothing is pending: an add still works.
  expect_ok(alice.add_members(kGroup, {good}));
}

TEST(DeviceGroup, PendingCommitBlocksAnotherCommitButNotEncrypt) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  Device carol = new_device("carol");
  expect_ok(alice.create_group(kGroup));
  expect_ok(alice.add_members(kGroup, {key_package(bob)}));
  auto second = alice.add_members(kGroup, {key_package(carol)});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, ErrorKind::CoreFailure);
  EXPECT_FALSE(alice.remove_members(kGroup, {bob.signature_key()}).ok());
  // The pending commit has no effect on the current epoch until it is merged, so a message can
  // still be encrypted under epoch 0.
  expect_ok(alice.encrypt(kGroup, bytes_of("still fine")));
}

TEST(DeviceGroup, DiscardKeepsTheEpochAndAllowsANewCommit) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  expect_ok(alice.create_group(kGroup));
  expect_ok(alice.add_members(kGroup, {key_package(bob)}));
  // After this the first welcome is worthless, since the epoch it leads to will never exist. Bob
  // joins below from the welcome of the second commit, made with a new package.
  expect_ok(alice.discard_pending_commit(kGroup));
  reload(alice);
  EXPECT_EQ(expect_ok(alice.epoch(kGroup)), 0u);
  // Merging with nothing pending is no error: it returns the epoch the group is already in.
  EXPECT_EQ(expect_ok(alice.merge_pending_commit(kGroup)), 0u) << "nothing pending, nothing merged";
  auto added = expect_ok(alice.add_members(kGroup, {key_package(bob)}));
  EXPECT_EQ(expect_ok(alice.merge_pending_commit(kGroup)), 1u);
  EXPECT_EQ(expect_ok(bob.join(added.welcome)), kGroup);
}

TEST(DeviceGroup, MessagesCarrySenderAndKey) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  form_group(alice, {&bob});
  Bytes message = expect_ok(alice.encrypt(kGroup, bytes_of("hello bob")));
  reload(alice);
  reload(bob);
  // Reading a message uses up its key, so the sender and the text must be taken from this one
  // result.
  auto processed = expect_ok(bob.process(message));
  EXPECT_EQ(processed.group_id, kGroup);
  EXPECT_EQ(processed.received.kind, mls::Received::Kind::Application);
  EXPECT_EQ(processed.received.plaintext, bytes_of("hello bob"));
  EXPECT_EQ(processed.received.sender_identity, bytes_of("alice"));
  EXPECT_EQ(processed.received.sender_signature_key, alice.signature_key());
  // The same ciphertext cannot be read twice.
  EXPECT_FALSE(bob.process(message).ok());
}

TEST(DeviceGroup, ProcessRefusesWhatIsNoGroupMessage) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  expect_ok(alice.create_group(kGroup));
  auto added = expect_ok(alice.add_members(kGroup, {key_package(bob)}));
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"welcome", added.welcome}, {"empty", {}}, {"key package", key_package(bob)}, {"garbage", bytes_of("garbage")}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_ERROR(bob.process(bytes), UnreadableMessage, "message could not be read");
  }
  // Each entry point takes its own kind of message: join refuses a commit here, and join_external
  // refuses a welcome next.
  EXPECT_ERROR(bob.join(added.commit), UnreadableMessage, "message could not be read");
  EXPECT_ERROR(bob.join_external(added.welcome), UnreadableMessage, "message could not be read");
  Bytes commit_for_unknown = added.commit;
  // The commit is a well-formed group message, so it gets past reading and fails at the lookup of
  // the group, which Bob has not joined. The error therefore differs from the cases above.
  EXPECT_ERROR(bob.process(commit_for_unknown), UnknownGroup, "unknown chat group");
}

// A proposal for kGroup from someone outside it: a PublicMessage signed with `seed`, no membership tag.
Bytes outside_proposal(mls::SenderType sender, mls::Proposal proposal, uint64_t epoch, ByteView seed) {
  mls::AuthenticatedContent content;
  content.wire_format = mls::WireFormat::PublicMessage;
  content.content.group_id = kGroup;
  content.content.epoch = epoch;
  content.content.sender = mls::Sender{sender, 0};
  content.content.content_type = mls::ContentType::Proposal;
  content.content.proposal = std::move(proposal);
  // In MLS, proposals by external senders and by new members are not signed over the group context
  // and carry no membership tag, so the arguments for those stay empty here and below.
  EXPECT_TRUE(content.sign(seed, {}).ok());
  auto message = mls::protect_public(content, {}, {});
  EXPECT_TRUE(message.ok());
  tls::Writer w;
  // Version and wire format go in front of the body, as process expects a complete MLS message.
  mls::write_message_header(w, mls::WireFormat::PublicMessage);
  message.value().write(w);
  return std::move(w).finish().value();
}

TEST(DeviceGroup, ProcessRefusesProposalsFromOutsideTheGroup) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  Device carol = new_device("carol");
  form_group(alice, {&bob});
  auto package = mls::KeyPackage::decode(key_package(carol));
  ASSERT_TRUE(package.ok());
  const SecretBytes seed = signature_seed(carol);
  // Both proposals name epoch 1, where form_group leaves the group, so they cannot be turned down
  // as stale. The first adds Carol with her real package; the second asks to remove leaf 1, which
  // is Bob.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"external join proposal",
       outside_proposal(mls::SenderType::NewMemberProposal, mls::Proposal::add(package.value()), 1, seed)},
      {"external sender", outside_proposal(mls::SenderType::External, mls::Proposal::remove(1), 1, seed)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const Bytes before = alice.export_state();
    EXPECT_ERROR(alice.process(bytes), UnreadableMessage, "message could not be read");
    EXPECT_EQ(alice.export_state(), before);
  }
  // Nothing was queued: sending still works.
  Bytes message = expect_ok(alice.encrypt(kGroup, bytes_of("still here")));
  EXPECT_EQ(expect_ok(bob.process(message)).received.plaintext, bytes_of("still here"));
}

TEST(DeviceGroup, CommitsAreMergedByProcessAndOldEpochMessagesFail) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  Device carol = new_device("carol");
  form_group(alice, {&bob});
  // Encrypted now but delivered after the next commit, so that it reaches Alice one epoch late.
  Bytes old_message = expect_ok(bob.encrypt(kGroup, bytes_of("epoch 1")));
  auto added = expect_ok(alice.add_members(kGroup, {key_package(carol)}));
  EXPECT_EQ(expect_ok(alice.merge_pending_commit(kGroup)), 2u);
  // A receiver needs no merge call: process applies the commit and moves Bob from epoch 1 to 2 at
  // once. Only the device that made a commit has to merge it.
  auto processed = expect_ok(bob.process(added.commit));
  EXPECT_EQ(processed.received.kind, mls::Received::Kind::Commit);
  EXPECT_EQ(processed.received.epoch, 2u);
  EXPECT_EQ(expect_ok(carol.join(added.welcome)), kGroup);
  // The three devices reached epoch 2 by different routes: Alice merged her own commit, Bob
  // processed it and Carol joined from the welcome. Equal secrets show that the routes end in the
  // same state.
  EXPECT_EQ(secret(alice), secret(bob));
  EXPECT_EQ(secret(alice), secret(carol));
  // Alice is in epoch 2 and can no longer read a message of epoch 1. The message itself is well
  // formed, so the error is CoreFailure and not UnreadableMessage.
  auto late = alice.process(old_message);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, ErrorKind::CoreFailure);
}

TEST(DeviceGroup, OutOfOrderWithinFiveGenerations) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  form_group(alice, {&bob});
  std::vector<Bytes> messages;
  for (int i = 0; i < 8; ++i) messages.push_back(expect_ok(alice.encrypt(kGroup, bytes_of(std::to_string(i)))));
  // Generation 5 first, then the five skipped ones in any order.
  EXPECT_EQ(expect_ok(bob.process(messages[5])).received.plaintext, bytes_of("5"));
  // Generation 0 is five behind the newest one read and still works. Reloading before each message
  // requires the keys kept for skipped generations to be saved with the group.
  for (int i : {2, 0, 4, 1, 3}) {
    reload(bob);
    EXPECT_EQ(expect_ok(bob.process(messages[i])).received.plaintext, bytes_of(std::to_string(i)));
  }
  // Seven generations back is beyond the window.
  Device carol = new_device("carol");
  Device dave = new_device("dave");
  // A separate group with fresh devices, so that the receiver has read nothing before the jump to
  // generation 7.
  const Bytes other = bytes_of("another group id");
  expect_ok(carol.create_group(other));
  auto added = expect_ok(carol.add_members(other, {key_package(dave)}));
  expect_ok(carol.merge_pending_commit(other));
  expect_ok(dave.join(added.welcome));
  std::vector<Bytes> burst;
  for (int i = 0; i < 8; ++i) burst.push_back(expect_ok(carol.encrypt(other, bytes_of(std::to_string(i)))));
  expect_ok(dave.process(burst[7]));
  // With generation 7 read, generation 0 lies seven back and its key is gone. Generation 6 lies
  // one back and must still open, also after this refusal.
  EXPECT_FALSE(dave.process(burst[0]).ok());
  EXPECT_EQ(expect_ok(dave.process(burst[6])).received.plaintext, bytes_of("6"));
}

TEST(DeviceGroup, RemovedDeviceBecomesInactive) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  Device carol = new_device("carol");
  form_group(alice, {&bob, &carol});
  // A device cannot remove itself: its own key is left out of the request, and with nothing else
  // in the list no member remains to be removed.
  EXPECT_ERROR(alice.remove_members(kGroup, {alice.signature_key()}), CoreFailure, "no such members");
  EXPECT_ERROR(alice.remove_members(kGroup, {bytes_of("nobody")}), CoreFailure, "no such members");
  // Beside another member's key, Alice's own is passed over without an error. The commit removes
  // Bob alone, as the member list further down confirms.
  Bytes commit = expect_ok(alice.remove_members(kGroup, {bob.signature_key(), alice.signature_key()}));
  EXPECT_EQ(expect_ok(alice.merge_pending_commit(kGroup)), 2u);
  EXPECT_EQ(expect_ok(carol.process(commit)).received.epoch, 2u);
  reload(bob);
  // The removed device processes the commit of its own removal like any other commit; it fails
  // later, when it tries to use the group.
  EXPECT_EQ(expect_ok(bob.process(commit)).received.kind, mls::Received::Kind::Commit);
  reload(bob);
  // Still stored, but no longer part of the conversation.
  EXPECT_TRUE(bob.epoch(kGroup).ok());
  EXPECT_FALSE(bob.encrypt(kGroup, bytes_of("anyone?")).ok());
  auto members = expect_ok(alice.members(kGroup));
  ASSERT_EQ(members.size(), 2u);
  // The list skips blank leaves. Carol was added third, but with Bob's leaf blanked she comes
  // second, so an index in this list is not a leaf index.
  EXPECT_EQ(members[1].identity, bytes_of("carol"));
  Bytes message = expect_ok(alice.encrypt(kGroup, bytes_of("after")));
  EXPECT_FALSE(bob.process(message).ok());
  EXPECT_EQ(expect_ok(carol.process(message)).received.plaintext, bytes_of("after"));
}

TEST(DeviceGroup, ExternalJoinAfterForgetting) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  form_group(alice, {&bob});
  // Taken at epoch 1 and used further down while Alice is still there. A commit in between would
  // make it stale.
  Bytes info = expect_ok(alice.group_info(kGroup));
  // While Bob still stores the group, an external join is refused. The same bytes are accepted
  // once he has forgotten it.
  EXPECT_ERROR(bob.join_external(info), UnreadableMessage, "message could not be read");
  expect_ok(bob.forget_group(kGroup));
  EXPECT_ERROR(bob.epoch(kGroup), UnknownGroup, "unknown chat group");
  // The external join produces a commit that is pending on Bob's side. He stays at epoch 1 until
  // he merges it, and the others reach epoch 2 by processing it.
  auto joined = expect_ok(bob.join_external(info));
  EXPECT_EQ(joined.group_id, kGroup);
  reload(bob);
  EXPECT_EQ(expect_ok(bob.epoch(kGroup)), 1u);
  EXPECT_EQ(expect_ok(bob.merge_pending_commit(kGroup)), 2u);
  EXPECT_EQ(expect_ok(alice.process(joined.commit)).received.epoch, 2u);
  EXPECT_EQ(secret(alice), secret(bob));
  Bytes message = expect_ok(bob.encrypt(kGroup, bytes_of("back again")));
  EXPECT_EQ(expect_ok(alice.process(message)).received.sender_signature_key, bob.signature_key());
}

// A device's own leaves, in the group it creates and in its key packages, live from an hour before
// the clock's reading to 84 days after it, held inside the clock's range (a failed clock reads 0).
TEST(DeviceGroup, OwnLeavesLiveInsideTheClockRange) {
  constexpr uint64_t kHour = 3600;
  // 84 days of 86,400 seconds each.
  constexpr uint64_t k84Days = 7'257'600;
  // One minute before the largest clock value, so that adding 84 days would wrap around.
  constexpr uint64_t kLate = UINT64_MAX - 60;
  // At 1800 the start would be 1800 - 3600, below zero, so it is held at 0 while the end is
  // 7,259,400. At kLate the end is held at UINT64_MAX and the start needs no limit.
  const std::vector<std::tuple<const char*, uint64_t, mls::Lifetime>> cases = {
      {"failed clock", 0, {0, k84Days}},
      {"first hour", 1800, {0, 1800 + k84Days}},
      {"ordinary", 1'800'000'000, {1'800'000'000 - kHour, 1'800'000'000 + k84Days}},
      {"end of the range", kLate, {kLate - kHour, UINT64_MAX}},
  };
  for (const auto& [name, now, expected] : cases) {
    SCOPED_TRACE(name);
    // Set before the device is made and in force to the end of the loop body, so that the group's
    // leaf and the key package are both dated by it.
    FixedClock clock(now);
    Device alice = new_device("alice");
    expect_ok(alice.create_group(kGroup));
    const Bytes info_message = expect_ok(alice.group_info(kGroup));
    // Skips the message header, two bytes of version and two of wire format, to reach the bare
    // group info.
    auto info = mls::GroupInfo::decode(ByteView(info_message).subspan(4));
    ASSERT_TRUE(info.ok());
    auto tree = mls::group_info_tree(info.value());
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(tree.value().leaf(0)->lifetime, expected);
    auto package = mls::KeyPackage::decode(key_package(alice));
    ASSERT_TRUE(package.ok());
    EXPECT_EQ(package.value().leaf_node.lifetime, expected);
  }
}

TEST(DeviceGroup, OversizedTreesAreRefusedWithAClearError) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  expect_ok(alice.create_group(kGroup));
  const Bytes real = expect_ok(alice.group_info(kGroup));
  auto info = mls::GroupInfo::decode(ByteView(real).subspan(4));
  ASSERT_TRUE(info.ok());
  // Alice's leaf, then blanks (one byte each) until a tree twice the largest allowed.
  tls::Writer tree;
  tree.vector([&](tls::Writer& out) {
    // In the tree's encoding the first byte says that the node is present and the second that it
    // is a leaf.
    out.u8(1);
    out.u8(1);
    mls::group_info_tree(info.value()).value().leaf(0)->write(out);
    for (uint32_t node = 1; node < 4 * mls::kMaxTreeLeaves; ++node) out.u8(0);
    // This leaf has node index 4 * kMaxTreeLeaves. Leaves sit at the even indices, so it is leaf 2
    // * kMaxTreeLeaves, beyond the limit. An encoded tree may not end in a blank, so a real leaf
    // has to close it.
    out.u8(1);
    out.u8(1);
    mls::group_info_tree(info.value()).value().leaf(0)->write(out);
  });
  const Bytes oversized = std::move(tree).finish().value();
  // Just the tree is swapped, and the group info is not signed again. Getting the size error shows
  // that the limit is applied before the signature could be found wrong.
  for (mls::Extension& e : info.value().extensions) {
    if (e.type == mls::kExtensionRatchetTree) e.data = oversized;
  }
  tls::Writer message;
  mls::write_message_header(message, mls::WireFormat::GroupInfo);
  info.value().write(message);
  EXPECT_ERROR(bob.join_external(std::move(message).finish().value()), CoreFailure,
               "ratchet tree has more than 16384 leaves");
  EXPECT_ERROR(bob.epoch(kGroup), UnknownGroup, "unknown chat group");
}

TEST(DeviceGroup, WelcomeForAStoredGroupWaitsUntilItIsForgotten) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  // Bob's own group under the same identifier, unrelated to the one Alice makes next.
  expect_ok(bob.create_group(kGroup));
  expect_ok(alice.create_group(kGroup));
  auto added = expect_ok(alice.add_members(kGroup, {key_package(bob)}));
  expect_ok(alice.merge_pending_commit(kGroup));
  const Bytes before = bob.export_state();
  auto refused = bob.join(added.welcome);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::CoreFailure);
  // The unchanged state includes the private keys of Bob's package. If the refused join had used
  // them up, the same welcome could not work after the group is forgotten.
  EXPECT_EQ(bob.export_state(), before);
  expect_ok(bob.forget_group(kGroup));
  EXPECT_EQ(expect_ok(bob.join(added.welcome)), kGroup);
  EXPECT_EQ(secret(alice), secret(bob));
}

TEST(DeviceGroup, LastResortPackageServesManyWelcomes) {
  Device bob = new_device("bob");
  Bytes last_resort = expect_ok(bob.last_resort_key_package());
  for (const char* id : {"group one", "group two"}) {
    Device alice = new_device("alice");
    expect_ok(alice.create_group(bytes_of(id)));
    auto added = expect_ok(alice.add_members(bytes_of(id), {last_resort}));
    expect_ok(alice.merge_pending_commit(bytes_of(id)));
    EXPECT_EQ(expect_ok(bob.join(added.welcome)), bytes_of(id));
    // The package must outlive both the join and a save, since the next round joins with it again.
    reload(bob);
  }
  // An ordinary package serves one welcome only.
  Bytes ordinary = key_package(bob);
  Device carol = new_device("carol");
  expect_ok(carol.create_group(kGroup));
  auto added = expect_ok(carol.add_members(kGroup, {ordinary}));
  expect_ok(carol.merge_pending_commit(kGroup));
  expect_ok(bob.join(added.welcome));
  // With the group gone, the second join cannot be refused because it is already stored; what is
  // left is that the package's keys were spent on the first join.
  expect_ok(bob.forget_group(kGroup));
  auto again = bob.join(added.welcome);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::CoreFailure);
}

TEST(DeviceGroup, ExportRequestsAreCheckedBeforeTheGroup) {
  Device alice = new_device("alice");
  expect_ok(alice.create_group(kGroup));
  EXPECT_EQ(expect_ok(alice.export_secret(kGroup, "corvane typing", 32)).size(), 32u);
  const std::vector<std::pair<std::string, uint32_t>> bad = {
      {"corvane typing", 0}, {"corvane typing", 65}, {"", 32}, {std::string(65, 'l'), 32}};
  for (const auto& [label, length] : bad) {
    EXPECT_ERROR(alice.export_secret(kGroup, label, length), CoreFailure, "bad export request");
    // The same error for a group that does not exist shows that label and length are checked
    // first; otherwise this would be UnknownGroup.
    EXPECT_ERROR(alice.export_secret(bytes_of("unknown"), label, length), CoreFailure, "bad export request");
  }
}

TEST(DeviceGroup, TenDevicesAgreeThroughEveryStep) {
  Device alice = new_device("alice");
  Device first = new_device("first");
  form_group(alice, {&first});
  std::vector<Device> devices;
  std::vector<Bytes> packages;
  for (int i = 0; i < 9; ++i) {
    devices.push_back(new_device("device-" + std::to_string(i)));
    // Made from the device inside the vector, so the private keys are in the object that joins
    // later.
    packages.push_back(key_package(devices.back()));
  }
  auto added = expect_ok(alice.add_members(kGroup, {packages.begin(), packages.end()}));
  reload(alice);
  EXPECT_EQ(expect_ok(alice.merge_pending_commit(kGroup)), 2u);
  EXPECT_EQ(expect_ok(first.process(added.commit)).received.epoch, 2u);
  for (Device& device : devices) {
    reload(device);
    EXPECT_EQ(expect_ok(device.join(added.welcome)), kGroup);
  }
  // Alice, the first joiner and the nine devices added together.
  EXPECT_EQ(expect_ok(alice.members(kGroup)).size(), 11u);
  Bytes message = expect_ok(devices[4].encrypt(kGroup, bytes_of("from the fifth")));
  // A sample of each role: the committer, a member who processed the commit, and the first and
  // last of the joiners. Taking addresses into the vector is valid here because it no longer
  // grows.
  for (Device* device : std::vector<Device*>{&alice, &first, &devices[0], &devices[8]}) {
    reload(*device);
    EXPECT_EQ(expect_ok(device->epoch(kGroup)), 2u);
    EXPECT_EQ(secret(*device), secret(alice));
    auto processed = expect_ok(device->process(message));
    EXPECT_EQ(processed.received.sender_identity, bytes_of("device-4"));
  }
}

}  // namespace
}  // namespace nalvek::test
