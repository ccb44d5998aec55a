/*
 * Exercises key packages from both ends: a device makes them, and the same or another device reads
 * their owner or adds them to a group. Made packages are decoded and compared field by field, and
 * the private keys behind them are counted through the exported state. Refusals come from altering
 * the bytes of one good package, so each case differs from a valid one in a known way. Where
 * lifetimes matter, the clock is pinned before the package is made, because its dates are set from
 * that moment.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "device/helpers.h"
#include "device/key_store.h"
#include "device/state_format.h"
#include "mls/key_package.h"

namespace nalvek::test {
namespace {

using device::Device;

constexpr uint64_t kNow = 1'800'000'000;
constexpr uint64_t kDay = 86'400;
const Bytes kGroup = bytes_of("key package group");

mls::KeyPackage decode(const Bytes& bytes) {
  auto package = mls::KeyPackage::decode(bytes);
  EXPECT_TRUE(package.ok());
  return std::move(package).value();
}

// Counts records by decoding a fresh export, so the signature key record is included: a device
// that has made no packages gives 1.
std::size_t store_size(const Device& device) {
  auto saved = device::decode_state(device.export_state());
  EXPECT_TRUE(saved.ok());
  return saved.value().store.size();
}

TEST(KeyPackages, CountIsCappedAtOneHundred) {
  Device device = new_device("cap");
  // One device serves all the cases, so its records add up: 0 + 1 + 100 + 100 + 100 packages and
  // the signature key make 302. A count above 100 is cut to 100, not refused.
  const std::vector<std::pair<uint32_t, std::size_t>> cases = {
      {0, 0}, {1, 1}, {100, 100}, {1000, 100}, {0xffffffff, 100}};
  for (auto [count, expected] : cases) {
    auto packages = device.key_packages(count);
    ASSERT_TRUE(packages.ok()) << count;
    EXPECT_EQ(packages.value().size(), expected) << count;
  }
  // Every package keeps its private keys: one record each, next to the signature key pair.
  EXPECT_EQ(store_size(device), 1u + 1 + 100 + 100 + 100);
}

TEST(KeyPackages, CarryTheFieldsOfAnOrdinaryPackage) {
  FixedClock clock(kNow);
  Device device = new_device("fields");
  auto packages = device.key_packages(3);
  ASSERT_TRUE(packages.ok());
  // Collects both public keys of each package. Three packages with two keys each leave six
  // entries, and any reuse, within a package or between two, would leave fewer.
  std::set<Bytes, device::BytewiseLess> keys;
  for (const Bytes& bytes : packages.value()) {
    mls::KeyPackage package = decode(bytes);
    EXPECT_EQ(package.cipher_suite, 0x0001);
    EXPECT_TRUE(package.extensions.empty());
    const mls::LeafNode& leaf = package.leaf_node;
    EXPECT_NE(package.init_key, leaf.encryption_key);
    EXPECT_EQ(leaf.signature_key, device.signature_key());
    EXPECT_EQ(leaf.credential, mls::Credential::basic(bytes_of("fields")));
    EXPECT_EQ(leaf.source, mls::LeafNodeSource::KeyPackage);
    EXPECT_EQ(leaf.lifetime.not_before, kNow - 3600);
    // 7'257'600 seconds is 84 days of 86'400, counted from creation and not from the earlier
    // not_before.
    EXPECT_EQ(leaf.lifetime.not_after, kNow + 7'257'600);
    EXPECT_TRUE(leaf.extensions.empty());
    // 0x000a is the extension type the last-resort package carries, listed here by ordinary
    // packages too.
    const mls::Capabilities expected{{1}, {1}, {0x000a}, {}, {1}};
    EXPECT_EQ(leaf.capabilities, expected);
    EXPECT_TRUE(mls::validate_key_package(package, kNow).ok());
    keys.insert(package.init_key);
    keys.insert(leaf.encryption_key);
  }
  EXPECT_EQ(keys.size(), 6u) << "every package has fresh HPKE keys";
}

TEST(KeyPackages, LastResortPackageCarriesItsExtension) {
  Device device = new_device("last");
  auto bytes = device.last_resort_key_package();
  ASSERT_TRUE(bytes.ok());
  mls::KeyPackage package = decode(bytes.value());
  ASSERT_EQ(package.extensions.size(), 1u);
  EXPECT_EQ(package.extensions[0].type, 0x000a);
  EXPECT_TRUE(package.extensions[0].data.empty());
  // One record for the signature key and one for this package.
  EXPECT_EQ(store_size(device), 2u);
}

TEST(KeyPackages, PrivateKeysSurviveExportAndRestore) {
  Device device = new_device("keep");
  ASSERT_TRUE(device.key_packages(5).ok());
  ASSERT_TRUE(device.last_resort_key_package().ok());
  Bytes state = device.export_state();
  auto restored = Device::restore(state);
  ASSERT_TRUE(restored.ok());
  // Comparing the whole export covers the five ordinary packages, the last-resort one and the
  // signature key without looking up any record.
  EXPECT_EQ(restored.value().export_state(), state);
}

TEST(KeyPackageOwner, ReadsIdentityAndSignatureKey) {
  Device maker = new_device("owner-id");
  Device reader = new_device("someone-else");
  auto packages = maker.key_packages(1);
  ASSERT_TRUE(packages.ok());
  // Taken before the read, to show that looking up an owner leaves nothing behind in the reader's
  // state.
  const Bytes state_before = reader.export_state();
  auto owner = reader.key_package_owner(packages.value()[0]);
  ASSERT_TRUE(owner.ok()) << owner.error().message;
  EXPECT_EQ(owner.value().identity, bytes_of("owner-id"));
  EXPECT_EQ(owner.value().signature_key, maker.signature_key());
  EXPECT_EQ(reader.export_state(), state_before);
  auto last_resort = maker.last_resort_key_package();
  ASSERT_TRUE(last_resort.ok());
  EXPECT_TRUE(reader.key_package_owner(last_resort.value()).ok());
}

// A device with a group of its own, to compare what adding a package answers.
Device device_with_group() {
  Device adder = new_device("adder");
  EXPECT_TRUE(adder.create_group(kGroup).ok());
  return adder;
}

// Reading a package for its owner and adding it to a group refuse the same bytes the same way.
TEST(KeyPackageOwner, RefusesBytesThatAreNotExactlyOnePackage) {
  Device device = new_device("parse");
  Device adder = device_with_group();
  Bytes package = device.key_packages(1).value()[0];
  Bytes appended = package;
  appended.push_back(0);
  Bytes twice = package;
  twice.insert(twice.end(), package.begin(), package.end());
  // Whole and cut input are both covered. "two packages" starts with a complete valid package, so
  // it is refused only because bytes are left over after the first.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"one byte appended", appended},
      {"two packages", twice},
      {"truncated", Bytes(package.begin(), package.end() - 1)},
      {"header only", Bytes(package.begin(), package.begin() + 4)},
      {"not a key package", bytes_of("hello")},
      {"two bytes", {0x00, 0x02}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_ERROR(device.key_package_owner(bytes), UnreadableMessage, "message could not be read");
    EXPECT_ERROR(adder.add_members(kGroup, {bytes}), UnreadableMessage, "message could not be read");
  }
}

TEST(KeyPackageOwner, RefusesPackagesThatFailValidation) {
  FixedClock clock(kNow);
  Device device = new_device("valid");
  Device adder = device_with_group();
  Bytes good = device.key_packages(1).value()[0];
  mls::KeyPackage package = decode(good);

  Bytes bad_signature = good;
  // The signature is the last field of a key package, so flipping a bit in the final byte keeps
  // every length intact: the bytes still decode and fail only at the signature check.
  bad_signature.back() ^= 0x01;
  // Signed again after the change, so that only the key check can refuse it.
  mls::KeyPackage same_keys = package;
  same_keys.init_key = same_keys.leaf_node.encryption_key;
  ASSERT_TRUE(same_keys.sign(signature_seed(device)).ok());
  Bytes other_version = good;
  // Byte 1 is the low half of the two-byte protocol version, so 0x0001 becomes 0x0002.
  other_version[1] = 0x02;

  const std::vector<std::tuple<const char*, Bytes, const char*>> cases = {
      {"package signature", bad_signature, "invalid key package: bad signature"},
      {"init key equals encryption key", same_keys.encode().value(),
       "invalid key package: init key equals encryption key"},
      {"protocol version", other_version, "key package is not for MLS 1.0"},
  };
  for (const auto& [name, bytes, message] : cases) {
    SCOPED_TRACE(name);
    EXPECT_ERROR(device.key_package_owner(bytes), CoreFailure, message);
    // Adding is held to the error kind alone; the exact text is compared only for
    // key_package_owner above.
    auto added = adder.add_members(kGroup, {bytes});
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().kind, ErrorKind::CoreFailure) << added.error().message;
  }
}

TEST(KeyPackageOwner, LifetimeRunsFromAnHourBeforeTo84DaysAfterCreation) {
  FixedClock clock(kNow);
  Device device = new_device("life");
  Bytes package = device.key_packages(1).value()[0];
  // Both ends of the lifetime are inclusive: exactly 3600 seconds before creation and exactly 84
  // days after it still pass, and one second further out on either side fails.
  const std::vector<std::pair<uint64_t, bool>> cases = {
      {kNow - 3601, false}, {kNow - 3600, true}, {kNow, true}, {kNow + 84 * kDay, true}, {kNow + 84 * kDay + 1, false}};
  for (auto [at, valid] : cases) {
    // The package stays the same while the clock moves, so the answer depends on the time of
    // reading.
    clock.set(at);
    auto owner = device.key_package_owner(package);
    EXPECT_EQ(owner.ok(), valid) << at - kNow;
    if (!owner.ok()) {
      EXPECT_EQ(owner.error().kind, ErrorKind::CoreFailure);
    }
  }
}

}  // namespace
}  // namespace nalvek::test
