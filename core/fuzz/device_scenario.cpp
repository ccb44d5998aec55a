/*
 * Plays out a short group history between three devices and keeps the bytes each step produces, so
 * the fuzz targets start from valid states and messages. The history is built once, inside the
 * static local of device_scenario, after the random source and the clock have been replaced by
 * deterministic ones. A step that fails prints its name and aborts the process. Writing seeds is
 * separate: it turns whatever byte strings it is given into numbered corpus files.
 */
#include "fuzz/device_scenario.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/random.h"
#include "crypto/sha2.h"
#include "device/clock.h"
#include "device/device.h"

namespace nalvek::fuzz {
namespace {

uint64_t fixed_clock() { return 1767139200; }  // 2025-12-31

// SHA-256 of a running counter: reproducible, and different for every request.
bool counter_random(std::span<uint8_t> out) {
  // Not reset between requests, so the bytes handed out depend on how many blocks were drawn
  // before; reordering the steps in build changes the keys and messages.
  static uint64_t counter = 0;
  for (std::size_t done = 0; done < out.size();) {
    uint8_t block[8];
    for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(counter >> (8 * i));
    ++counter;
    auto digest = crypto::sha256(ByteView(block, sizeof block));
    // The last block is cut to fit: a 40-byte request takes 32 bytes of one digest and 8 of the
    // next.
    const std::size_t n = std::min(out.size() - done, digest.size());
    std::memcpy(out.data() + done, digest.data(), n);
    done += n;
  }
  return true;
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "fuzz scenario: %s failed: %s\n", what, r.error().message.c_str());
    std::abort();
  }
  return std::move(r).value();
}

void must(Result<void> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "fuzz scenario: %s failed: %s\n", what, r.error().message.c_str());
    std::abort();
  }
}

ByteView text(const char* s) { return ByteView(reinterpret_cast<const uint8_t*>(s), std::strlen(s)); }

DeviceScenario build() {
  // Both replacements must be in place before the first device is created, or its keys would
  // differ from run to run.
  crypto::set_random_source(counter_random);
  device::set_clock(fixed_clock);
  DeviceScenario s;
  const ByteView group_id = text("fuzzing group 01");
  auto alice = must(device::Device::create(text("alice")), "create alice");
  auto bob = must(device::Device::create(text("bob")), "create bob");
  auto carol = must(device::Device::create(text("carol")), "create carol");
  const Bytes bob_package = must(bob.key_packages(1), "bob's key package").at(0);
  const Bytes carol_package = must(carol.last_resort_key_package(), "carol's key package");
  s.key_packages = {bob_package, carol_package};
  s.bob_before_join = bob.export_state();
  s.carol_state = carol.export_state();

  must(alice.create_group(group_id), "create group");
  auto added = must(alice.add_members(group_id, {bob_package}), "add bob");
  must(alice.merge_pending_commit(group_id), "merge bob's add");
  s.welcome = added.welcome;
  must(bob.join(s.welcome), "bob joins");
  s.bob_state = bob.export_state();
  s.group_info = must(alice.group_info(group_id), "group info");
  s.application = must(alice.encrypt(group_id, text("hello")), "encrypt");
  // Alice does not merge this commit, so her state is exported with it outstanding, and Bob's
  // state is still in the epoch the commit applies to.
  s.commit = must(alice.add_members(group_id, {carol_package}), "add carol").commit;
  s.alice_state = alice.export_state();
  return s;
}

}  // namespace

const DeviceScenario& device_scenario() {
  static const DeviceScenario scenario = build();
  return scenario;
}

void write_seeds(const std::vector<Bytes>& seeds) {
  const char* dir = std::getenv("NALVEK_FUZZ_SEEDS");
  if (!dir || !*dir) return;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(dir) + "/scenario-" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) continue;
    std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
    std::fclose(f);
  }
}

}  // namespace nalvek::fuzz
