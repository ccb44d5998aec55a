// Secrets must not outlive their use in freed memory: this program replaces the global allocator
// with one that, while armed, keeps a copy of every block as it is freed, runs device steps
// (restore, an operation, export, drop) and then looks for the device's secrets of the state
// before and after each step in what was freed. It also checks that a Diffie-Hellman result wipes
// itself, wherever it was kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "crypto/hex.h"
#include "crypto/x25519.h"
#include "device/helpers.h"
#include "device/records.h"
#include "device/state_format.h"
#include "mls/group_state.h"

namespace {

// Each block carries its size in front, so that it can be copied when it is freed. Blocks start
// zeroed, so a freed block holds only what its owner wrote into it, not what an earlier owner of
// the same memory left there.
constexpr std::size_t kHeader = 16;

struct FreedMemory {
  uint8_t* arena;
  std::size_t used;
  std::size_t capacity;
  bool overflow;
  bool armed;
};

FreedMemory& freed() {
  static FreedMemory memory{};
  return memory;
}

void record(const uint8_t* block, std::size_t size) {
  FreedMemory& f = freed();
  if (!f.armed) return;
  if (f.capacity - f.used < size) {
    f.overflow = true;
    return;
  }
  std::memcpy(f.arena + f.used, block, size);
  f.used += size;
}

void* allocate(std::size_t size) {
  auto* base = static_cast<uint8_t*>(std::malloc(size + kHeader));
  if (!base) std::abort();
  std::memcpy(base, &size, sizeof size);
  std::memset(base + kHeader, 0, size);
  return base + kHeader;
}

void release(void* pointer) {
  if (!pointer) return;
  uint8_t* base = static_cast<uint8_t*>(pointer) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, base, sizeof size);
  record(static_cast<uint8_t*>(pointer), size);
  std::free(base);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

namespace nalvek::test {
namespace {

using device::Device;

const Bytes kGroup = bytes_of("0123456789abcdef");

void arm() {
  FreedMemory& f = freed();
  if (!f.arena) {
    f.capacity = std::size_t{8} << 20;
    f.arena = static_cast<uint8_t*>(std::malloc(f.capacity));
    ASSERT_NE(f.arena, nullptr);
  }
  f.used = 0;
  f.overflow = false;
  f.armed = true;
}

void disarm() { freed().armed = false; }

bool was_freed(ByteView secret) {
  const FreedMemory& f = freed();
  const uint8_t* begin = f.arena;
  const uint8_t* end = f.arena + f.used;
  return std::search(begin, end, secret.begin(), secret.end()) != end;
}

// Every private key and epoch secret a saved state holds, by name.
std::vector<std::pair<std::string, SecretBytes>> secrets_of(const Bytes& state) {
  std::vector<std::pair<std::string, SecretBytes>> out;
  auto saved = device::decode_state(state);
  EXPECT_TRUE(saved.ok());
  for (const auto& [key, value] : saved.value().store.entries()) {
    if (auto pair = device::decode_signature_key_record(value); pair.ok()) {
      out.emplace_back("signature seed", pair.value().private_seed);
    } else if (auto package = device::decode_key_package_record(value); package.ok()) {
      out.emplace_back("key package init key", package.value().init_private_key);
      out.emplace_back("key package leaf key", package.value().encryption_private_key);
    } else if (auto group = device::decode_group_record(value); group.ok()) {
      auto g = tls::decode_all<std::unique_ptr<mls::GroupState>>(group.value(), mls::GroupState::read);
      EXPECT_TRUE(g.ok());
      const mls::GroupState& s = *g.value();
      out.emplace_back("sender data secret", s.epoch.sender_data_secret);
      out.emplace_back("exporter secret", s.epoch.exporter_secret);
      out.emplace_back("external secret", s.epoch.external_secret);
      out.emplace_back("confirmation key", s.epoch.confirmation_key);
      out.emplace_back("membership key", s.epoch.membership_key);
      out.emplace_back("init secret", s.epoch.init_secret);
      out.emplace_back("leaf key", s.keys.leaf_key);
      for (const auto& [node, key] : s.keys.path_keys) out.emplace_back("path key", key);
    }
  }
  return out;
}

// Runs `operation` on a device restored from `before` with the allocator recording, and expects
// none of the secrets of the state before or after in what was freed.
void expect_no_secret_freed(const char* step, const Bytes& before, bool (*operation)(Device&, ByteView),
                            ByteView input) {
  SCOPED_TRACE(step);
  const auto old_secrets = secrets_of(before);
  Bytes after;
  bool done = false;
  arm();
  {
    auto device = Device::restore(before);
    if (device.ok()) {
      done = operation(device.value(), input);
      after = device.value().export_state();
    }
  }
  disarm();
  ASSERT_TRUE(done);
  ASSERT_FALSE(freed().overflow);
  const auto new_secrets = secrets_of(after);
  for (const auto& [state, secrets] : {std::pair{"before", &old_secrets}, std::pair{"after", &new_secrets}}) {
    for (const auto& [name, secret] : *secrets) {
      ASSERT_EQ(secret.size(), 32u) << name;
      EXPECT_FALSE(was_freed(secret)) << name << " of the state " << state << " left in freed memory";
    }
  }
  std::memset(freed().arena, 0, freed().used);
}

TEST(SecretErasure, DeviceStepsLeaveNoSecretInFreedMemory) {
  Device alice = new_device("alice");
  Device bob = new_device("bob");
  Device carol = new_device("carol");
  ASSERT_TRUE(alice.create_group(kGroup).ok());
  // Bob keeps a second, unused key package in his state.
  auto packages = bob.key_packages(2);
  ASSERT_TRUE(packages.ok());
  auto added = alice.add_members(kGroup, {packages.value()[0]});
  ASSERT_TRUE(added.ok());
  ASSERT_TRUE(alice.merge_pending_commit(kGroup).ok());

  const Bytes before_join = bob.export_state();
  expect_no_secret_freed(
      "join", before_join, [](Device& d, ByteView welcome) { return d.join(welcome).ok(); }, added.value().welcome);
  ASSERT_TRUE(bob.join(added.value().welcome).ok());

  auto carol_package = carol.key_packages(1);
  ASSERT_TRUE(carol_package.ok());
  auto commit = alice.add_members(kGroup, {carol_package.value()[0]});
  ASSERT_TRUE(commit.ok());
  expect_no_secret_freed(
      "commit of a new epoch", bob.export_state(), [](Device& d, ByteView message) { return d.process(message).ok(); },
      commit.value().commit);
  expect_no_secret_freed(
      "encrypt", bob.export_state(), [](Device& d, ByteView text) { return d.encrypt(kGroup, text).ok(); },
      bytes_of("hello"));
}

// Dropped, whether it was moved out of or not, the result of X25519 leaves no copy of the shared
// secret in its own storage or in freed memory: no early return of a caller can skip its wipe.
TEST(SecretErasure, X25519SharedSecretWipesItself) {
  // RFC 7748 section 6.1.
  const Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob_public = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  using Shared = decltype(crypto::x25519(alice, bob_public));
  for (bool moved_out : {false, true}) {
    SCOPED_TRACE(moved_out ? "moved out of" : "dropped");
    alignas(Shared) uint8_t storage[sizeof(Shared)];
    arm();
    {
      auto* result = new (storage) Shared(crypto::x25519(alice, bob_public));
      ASSERT_TRUE(result->ok());
      if (moved_out) {
        const auto taken = std::move(*result).value();
        const ByteView view = taken;  // compared in place: a copy on the heap would be freed unwiped
        EXPECT_TRUE(std::equal(view.begin(), view.end(), shared.begin(), shared.end()));
      }
      result->~Shared();
    }
    disarm();
    EXPECT_EQ(std::search(storage, storage + sizeof storage, shared.begin(), shared.end()), storage + sizeof storage);
    EXPECT_FALSE(was_freed(shared));
    std::memset(freed().arena, 0, freed().used);
  }
}

}  // namespace
}  // namespace nalvek::test
