// The state saved in parts: a device restored from its device part and the parts one step needs,
// and the changed parts it exports, as the client's vault keeps them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "device/helpers.h"
#include "mls/group.h"

namespace nalvek::test {
namespace {

using device::Device;
using device::Part;
using device::PartKind;
using device::PartSlot;

constexpr const char* kDamaged = "saved state is damaged or from an unknown version";
constexpr const char* kGroupNotLoaded = "the group was not loaded for this operation";
const Bytes kGroupA = bytes_of("group-a-01234567");
const Bytes kGroupB = bytes_of("group-b-01234567");

template <class T>
T expect_ok(Result<T> result) {
  if (!result.ok()) {
    ADD_FAILURE() << result.error().message;
    return T{};
  }
  return std::move(result).value();
}

void expect_ok(const Result<void>& result) {
  if (!result.ok()) ADD_FAILURE() << result.error().message;
}

// The parts as a vault keeps them: one entry per part, a removal deletes it.
class SavedParts {
 public:
  void save(const std::vector<Part>& parts) {
    for (const Part& part : parts) {
      const auto key = std::pair{part.kind, part.id};
      if (part.bytes.empty()) {
        parts_.erase(key);
      } else {
        parts_[key] = part.bytes;
      }
    }
  }

  // A device restored with the named groups and key packages, as one step loads it.
  Device restore(const std::vector<std::pair<PartKind, Bytes>>& wanted) const {
    std::vector<PartSlot> slots;
    for (const auto& [kind, id] : wanted) slots.push_back({kind, id, bytes(kind, id)});
    auto device = Device::restore_parts(bytes(PartKind::Device, {}), slots);
    EXPECT_TRUE(device.ok()) << device.error().message;
    return std::move(device).value();
  }

  ByteView bytes(PartKind kind, const Bytes& id) const {
    auto it = parts_.find(std::pair{kind, id});
    return it == parts_.end() ? ByteView{} : ByteView(it->second);
  }
  std::size_t count() const { return parts_.size(); }

 private:
  std::map<std::pair<PartKind, Bytes>, Bytes> parts_;
};

// `owner` with groups A and B, each shared with `peer`, and two unused key packages.
void two_groups(Device& owner, Device& peer) {
  for (const Bytes& id : {kGroupA, kGroupB}) {
    expect_ok(owner.create_group(id));
    auto added = expect_ok(owner.add_members(id, {expect_ok(peer.key_packages(1)).at(0)}));
    expect_ok(owner.merge_pending_commit(id));
    EXPECT_EQ(expect_ok(peer.join(added.welcome)), id);
  }
  expect_ok(owner.key_packages(2));
}

std::vector<std::pair<PartKind, Bytes>> kinds_and_ids(const std::vector<Part>& parts) {
  std::vector<std::pair<PartKind, Bytes>> out;
  for (const Part& part : parts) out.emplace_back(part.kind, part.id);
  return out;
}

TEST(DeviceParts, EveryPartTogetherIsTheWholeState) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  two_groups(alice, bob);
  const std::vector<Part> parts = alice.export_parts();
  // The device part, the two groups, the two key packages of alice (the others went to bob).
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].kind, PartKind::Device);
  SavedParts saved;
  saved.save(parts);
  std::vector<std::pair<PartKind, Bytes>> all = kinds_and_ids(parts);
  all.erase(all.begin());
  EXPECT_EQ(saved.restore(all).export_state(), alice.export_state());
  // A state of version 1, as older releases saved it, splits into the same parts.
  auto old = Device::restore(alice.export_state());
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(kinds_and_ids(old.value().export_parts()), kinds_and_ids(parts));
}

TEST(DeviceParts, AStepSeesOnlyTheGroupsItLoaded) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  two_groups(alice, bob);
  SavedParts saved;
  saved.save(alice.export_parts());
  const Bytes absent = bytes_of("group-c-01234567");
  Device step = saved.restore({{PartKind::Group, kGroupA}, {PartKind::Group, absent}});

  EXPECT_EQ(expect_ok(step.epoch(kGroupA)), 1u);
  EXPECT_ERROR(step.epoch(absent), UnknownGroup, "unknown chat group");
  EXPECT_ERROR(step.epoch(kGroupB), CoreFailure, kGroupNotLoaded);
  EXPECT_ERROR(step.create_group(kGroupB), CoreFailure, kGroupNotLoaded);
  EXPECT_ERROR(step.forget_group(kGroupB), CoreFailure, kGroupNotLoaded);
  EXPECT_ERROR(step.process(expect_ok(bob.encrypt(kGroupB, bytes_of("hi")))), CoreFailure, kGroupNotLoaded);
  expect_ok(step.create_group(absent));
}

TEST(DeviceParts, ExportsOnlyWhatChanged) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  // A new device has only its device part to save.
  EXPECT_EQ(kinds_and_ids(alice.export_changes()), (std::vector<std::pair<PartKind, Bytes>>{{PartKind::Device, {}}}));
  two_groups(alice, bob);
  SavedParts saved;
  saved.save(alice.export_parts());

  Device step = saved.restore({{PartKind::Group, kGroupA}});
  EXPECT_TRUE(step.export_changes().empty());
  const Bytes message = expect_ok(bob.encrypt(kGroupA, bytes_of("first")));
  auto processed = expect_ok(step.process(message));
  EXPECT_EQ(processed.received.plaintext, bytes_of("first"));
  std::vector<Part> changes = step.export_changes();
  ASSERT_EQ(kinds_and_ids(changes), (std::vector<std::pair<PartKind, Bytes>>{{PartKind::Group, kGroupA}}));
  saved.save(changes);

  // The next step starts from the saved change: the same message is old, the next one reads.
  Device next = saved.restore({{PartKind::Group, kGroupA}});
  EXPECT_FALSE(next.process(message).ok());
  EXPECT_EQ(expect_ok(next.process(expect_ok(bob.encrypt(kGroupA, bytes_of("second"))))).received.plaintext,
            bytes_of("second"));
  expect_ok(next.forget_group(kGroupA));
  changes = next.export_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].bytes.empty());
  const std::size_t before = saved.count();
  saved.save(changes);
  EXPECT_EQ(saved.count(), before - 1);
  // Group B never moved through any of this.
  Device other = saved.restore({{PartKind::Group, kGroupB}});
  EXPECT_EQ(expect_ok(other.process(expect_ok(bob.encrypt(kGroupB, bytes_of("b"))))).received.plaintext, bytes_of("b"));
}

TEST(DeviceParts, AJoinLoadsOnlyTheKeyPackagesItsWelcomeNames) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  const Bytes ordinary = expect_ok(alice.key_packages(3)).at(1);
  const Bytes last_resort = expect_ok(alice.last_resort_key_package());
  SavedParts saved;
  saved.save(alice.export_parts());
  ASSERT_EQ(saved.count(), 5u);

  for (const auto& [package, group, kept] : {std::tuple{ordinary, kGroupA, false}, {last_resort, kGroupB, true}}) {
    expect_ok(bob.create_group(group));
    const Bytes welcome = expect_ok(bob.add_members(group, {package})).welcome;
    expect_ok(bob.merge_pending_commit(group));
    std::vector<std::pair<PartKind, Bytes>> wanted = {{PartKind::Group, group}};
    Device without = saved.restore(wanted);
    EXPECT_ERROR(without.join(welcome), CoreFailure, "the key package was not loaded for this operation");
    for (const Bytes& ref : expect_ok(mls::welcome_key_package_refs(welcome)))
      wanted.emplace_back(PartKind::KeyPackage, ref);
    Device step = saved.restore(wanted);
    EXPECT_EQ(expect_ok(step.join(welcome)), group);
    std::vector<Part> changes = step.export_changes();
    // The new group, and the used ordinary package removed; the last-resort package stays.
    ASSERT_EQ(changes.size(), kept ? 1u : 2u);
    for (const Part& change : changes) EXPECT_EQ(change.bytes.empty(), change.kind == PartKind::KeyPackage);
    saved.save(changes);
  }
  EXPECT_EQ(saved.count(), 5u - 1 + 2);
  // Made in a step that loaded no package: saved as parts of their own.
  Device step = saved.restore({});
  expect_ok(step.key_packages(2));
  EXPECT_EQ(step.export_changes().size(), 2u);
}

TEST(DeviceParts, RefusesDamagedOrMisplacedParts) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  two_groups(alice, bob);
  SavedParts saved;
  saved.save(alice.export_parts());
  const ByteView device_part = saved.bytes(PartKind::Device, {});
  const ByteView part_a = saved.bytes(PartKind::Group, kGroupA);
  Bytes truncated(part_a.begin(), part_a.end() - 1);
  Bytes wrong_version(part_a.begin(), part_a.end());
  wrong_version[0] = 0x01;
  Bytes device_as_state(device_part.begin(), device_part.end());
  device_as_state[0] = 0x01;

  const Bytes whole_state = alice.export_state();
  const std::vector<std::tuple<const char*, ByteView, std::vector<PartSlot>>> cases = {
      {"a group's part under another group's id", device_part, {{PartKind::Group, kGroupB, part_a}}},
      {"a group's part as a key package", device_part, {{PartKind::KeyPackage, kGroupA, part_a}}},
      {"a truncated part", device_part, {{PartKind::Group, kGroupA, truncated}}},
      {"a part of another version", device_part, {{PartKind::Group, kGroupA, wrong_version}}},
      {"a device part slot", device_part, {{PartKind::Device, {}, device_part}}},
      {"a whole state as the device part", whole_state, {}},
      {"a device part of version 1", device_as_state, {}},
      {"no device part", {}, {}},
  };
  for (const auto& [name, device, slots] : cases) {
    SCOPED_TRACE(name);
    EXPECT_ERROR(Device::restore_parts(device, slots), DamagedState, kDamaged);
  }
}

}  // namespace
}  // namespace nalvek::test
