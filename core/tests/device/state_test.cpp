/*
 * Checks the saved state of a device byte by byte, along with the identity and credential that go
 * into it. Expected states are assembled by hand with put_u32 and put_field, independent of the
 * encoder, so a change to the format shows up here even if encoding and decoding still agree. The
 * layout is a version byte, the identity, the public key, an entry count and then key and value
 * pairs. The restore tests start from that layout and damage one part of it at a time.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/helpers.h"
#include "device/records.h"
#include "device/state_format.h"

namespace nalvek::test {
namespace {

using device::Device;

constexpr const char* kDamaged = "saved state is damaged or from an unknown version";

// Writes the highest byte first: 6 becomes 00 00 00 06.
void put_u32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A field is its four-byte length followed by its bytes, so "a" becomes 00 00 00 01 61.
void put_field(Bytes& out, ByteView field) {
  put_u32(out, static_cast<uint32_t>(field.size()));
  out.insert(out.end(), field.begin(), field.end());
}

// The inverse of put_u32. It does no bounds check, so at + 3 must lie inside the input.
uint32_t read_u32(const Bytes& in, std::size_t at) {
  return uint32_t{in[at]} << 24 | uint32_t{in[at + 1]} << 16 | uint32_t{in[at + 2]} << 8 | in[at + 3];
}

TEST(DeviceCreate, AcceptsIdentitiesOfOneTo64Bytes) {
  for (std::size_t size : {1u, 36u, 64u}) {
    auto device = Device::create(Bytes(size, 'a'));
    ASSERT_TRUE(device.ok()) << size;
    EXPECT_EQ(device.value().identity().size(), size);
    EXPECT_EQ(device.value().signature_key().size(), 32u);
  }
}

TEST(DeviceCreate, RefusesEmptyAndOverlongIdentities) {
  for (std::size_t size : {0u, 65u, 1000u}) {
    EXPECT_ERROR(Device::create(Bytes(size, 'a')), CoreFailure, "identity must be 1-64 bytes");
  }
}

TEST(DeviceCreate, EveryDeviceGetsItsOwnKey) {
  // Both devices share an identity, so the difference can come only from the generated key.
  EXPECT_NE(new_device("alice").signature_key(), new_device("alice").signature_key());
}

TEST(DeviceCredential, IsTheBasicCredentialOfTheIdentity) {
  const std::string identity(36, 'u');
  // The explicit length 3 is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once. 0x24 is the identity's length, 36.
  EXPECT_EQ(new_device(identity).credential(), bytes_of(std::string("\x00\x01\x24", 3) + identity));
  // 64 bytes is past the one-byte vector header: two bytes, 0x4040.
  Bytes long_credential = new_device(std::string(64, 'x')).credential();
  // The top two bits, 01, mark a two-byte length and the other fourteen hold 0x0040, which is 64.
  EXPECT_EQ(Bytes(long_credential.begin(), long_credential.begin() + 4), (Bytes{0x00, 0x01, 0x40, 0x40}));
}

TEST(DeviceState, NewDeviceExportsTheVersionOneLayout) {
  Device device = new_device("user-1");
  Bytes state = device.export_state();
  // Adds up to 51 bytes, everything through the entry count, so the fixed offsets up to there can
  // be read.
  ASSERT_GE(state.size(), 1u + 4 + 6 + 4 + 32 + 4);
  EXPECT_EQ(state[0], 0x01);
  EXPECT_EQ(read_u32(state, 1), 6u);
  EXPECT_EQ(std::memcmp(state.data() + 5, "user-1", 6), 0);
  EXPECT_EQ(read_u32(state, 11), 32u);
  EXPECT_EQ(Bytes(state.begin() + 15, state.begin() + 47), device.signature_key());
  // One entry: the signature key pair, keyed by a name that ends in the public key.
  EXPECT_EQ(read_u32(state, 47), 1u);
  // The count ends at byte 51, so the entry's key length is there and its key starts at 55.
  const uint32_t key_length = read_u32(state, 51);
  Bytes key(state.begin() + 55, state.begin() + 55 + key_length);
  EXPECT_EQ(key, device::signature_key_record_key(device.signature_key()));
  const uint32_t value_length = read_u32(state, 55 + key_length);
  // 59 is 55 plus the four bytes of the value's length. An exact match means nothing follows the
  // single entry.
  EXPECT_EQ(state.size(), 59u + key_length + value_length);
}

TEST(DeviceState, ExportIsStableAndSurvivesRestore) {
  Device device = new_device("user-1");
  Bytes state = device.export_state();
  EXPECT_EQ(device.export_state(), state);
  auto restored = Device::restore(state);
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  EXPECT_EQ(restored.value().export_state(), state);
  EXPECT_EQ(restored.value().identity(), bytes_of("user-1"));
  EXPECT_EQ(restored.value().signature_key(), device.signature_key());
}

TEST(DeviceState, EntriesAreInBytewiseKeyOrderWithPrefixesFirst) {
  device::KeyStore store;
  // Put in out of order, so the sorted result cannot come from insertion order. 0xff has to land
  // last, which holds only if bytes compare as unsigned; as a signed value it would be -1 and come
  // first.
  store.put(bytes_of("b"), bytes_of("3"));
  store.put(bytes_of("ab"), bytes_of("2"));
  store.put(bytes_of("a"), bytes_of("1"));
  store.put(Bytes{0xff}, bytes_of("4"));
  Bytes state = device::encode_state(bytes_of("i"), Bytes(32, 7), store);
  Bytes expected = {0x01};
  put_field(expected, bytes_of("i"));
  put_field(expected, Bytes(32, 7));
  put_u32(expected, 4);
  for (auto [key, value] : {std::pair{"a", "1"}, {"ab", "2"}, {"b", "3"}}) {
    put_field(expected, bytes_of(key));
    put_field(expected, bytes_of(value));
  }
  put_field(expected, Bytes{0xff});
  put_field(expected, bytes_of("4"));
  EXPECT_EQ(state, expected);
}

// A state built by hand around the real signature record of `device`, with extra entries.
Bytes state_with(const Device& device, const std::vector<std::pair<Bytes, Bytes>>& extra) {
  auto saved = device::decode_state(device.export_state());
  EXPECT_TRUE(saved.ok());
  Bytes out = {0x01};
  put_field(out, device.identity());
  put_field(out, device.signature_key());
  // Counts every extra entry, repeated keys included, because the count must match the entries
  // written and not the distinct keys.
  put_u32(out, static_cast<uint32_t>(saved.value().store.size() + extra.size()));
  for (const auto& [key, value] : saved.value().store.entries()) {
    put_field(out, key);
    put_field(out, value);
  }
  for (const auto& [key, value] : extra) {
    put_field(out, key);
    put_field(out, value);
  }
  return out;
}

TEST(DeviceState, LaterDuplicateKeyWins) {
  Device device = new_device("dup");
  // Three entries go in: the signature record and "x" twice. Two remain after restoring, with
  // "second" under "x".
  Bytes state = state_with(device, {{bytes_of("x"), bytes_of("first")}, {bytes_of("x"), bytes_of("second")}});
  auto restored = Device::restore(state);
  ASSERT_TRUE(restored.ok());
  auto saved = device::decode_state(restored.value().export_state());
  ASSERT_TRUE(saved.ok());
  ASSERT_NE(saved.value().store.find(bytes_of("x")), nullptr);
  EXPECT_EQ(*saved.value().store.find(bytes_of("x")), bytes_of("second"));
  EXPECT_EQ(saved.value().store.size(), 2u);
}

TEST(DeviceRestore, RefusesDamagedStates) {
  Device device = new_device("someone");
  const Bytes good = device.export_state();
  Device other = new_device("someone");

  Bytes wrong_version = good;
  wrong_version[0] = 0x02;
  Bytes extra_byte = good;
  extra_byte.push_back(0);
  Bytes no_key_pair = {0x01};
  put_field(no_key_pair, bytes_of("someone"));
  put_field(no_key_pair, device.signature_key());
  // The layout is complete and the count of zero is true, so what is left to refuse is the absent
  // signature record.
  put_u32(no_key_pair, 0);
  // The other device's record under this device's public key: the seed does not match the key.
  auto other_saved = device::decode_state(other.export_state());
  ASSERT_TRUE(other_saved.ok());
  Bytes foreign_record = {0x01};
  put_field(foreign_record, bytes_of("someone"));
  put_field(foreign_record, device.signature_key());
  put_u32(foreign_record, 1);
  put_field(foreign_record, device::signature_key_record_key(device.signature_key()));
  // A new device holds one record, so the first entry is its signature key pair.
  put_field(foreign_record, other_saved.value().store.entries().begin()->second);
  Bytes huge_count = {0x01};
  put_field(huge_count, bytes_of("someone"));
  put_field(huge_count, device.signature_key());
  // Claims 4'294'967'295 entries and supplies none, so the count has to be checked against the
  // input that is really there.
  put_u32(huge_count, 0xffffffff);
  Bytes empty_identity = {0x01};
  put_field(empty_identity, {});
  put_field(empty_identity, device.signature_key());
  put_u32(empty_identity, 0);
  // The identity's length reads 0x00001000, or 4096, with a single byte behind it.
  Bytes length_past_end = {0x01, 0x00, 0x00, 0x10, 0x00, 'a'};

  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"version 2", wrong_version},
      {"one byte extra", extra_byte},
      {"no key pair record", no_key_pair},
      {"record of another key", foreign_record},
      {"count beyond the input", huge_count},
      {"empty identity", empty_identity},
      {"length past the end", length_past_end},
  };
  for (const auto& [name, state] : cases) {
    SCOPED_TRACE(name);
    EXPECT_ERROR(Device::restore(state), DamagedState, kDamaged);
  }
}

TEST(DeviceRestore, RefusesEveryTruncation) {
  const Bytes good = new_device("truncate").export_state();
  // Runs from the empty input up to one byte short of the full state, so cuts inside lengths,
  // fields and entries are all met.
  for (std::size_t size = 0; size < good.size(); ++size) {
    auto restored = Device::restore(ByteView(good.data(), size));
    ASSERT_FALSE(restored.ok()) << size;
    EXPECT_EQ(restored.error().kind, ErrorKind::DamagedState) << size;
  }
}

TEST(DeviceRestore, RefusesACorruptedKeyPairRecord) {
  Bytes state = new_device("flip").export_state();
  // Flip each byte of the record's value (the tail of the state) in turn.
  auto saved = device::decode_state(state);
  ASSERT_TRUE(saved.ok());
  const std::size_t value_size = saved.value().store.entries().begin()->second.size();
  // With one entry, the value is the last field, so it starts value_size bytes before the end. The
  // length in front of it stays untouched, and the record is still read at its full size.
  for (std::size_t i = state.size() - value_size; i < state.size(); ++i) {
    Bytes damaged = state;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(Device::restore(damaged).ok()) << i;
  }
}

}  // namespace
}  // namespace nalvek::test
