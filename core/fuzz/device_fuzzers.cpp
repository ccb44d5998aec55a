// Device operations on outside bytes. One source, one target per operation (chosen by the
// FUZZ_OPERATION definition): restore, process, join, join_external, key_package_owner,
// restore_parts.
// Bad input must give an error of the documented kind and never a crash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "device/device.h"
#include "device/records.h"
#include "device/state_format.h"
#include "fuzz/device_scenario.h"

namespace {

using namespace nalvek;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

device::Device restored(const Bytes& state) {
  auto d = device::Device::restore(state);
  check(d.ok());
  return std::move(d).value();
}

#if FUZZ_OPERATION == 6
// Bob's saved parts: the device part and his one group's.
struct BobParts {
  Bytes device;
  Bytes group_id;
  Bytes group;
};

const BobParts& bob_parts() {
  static const BobParts parts = [] {
    BobParts out;
    for (const device::Part& part : restored(fuzz::device_scenario().bob_state).export_parts()) {
      if (part.kind == device::PartKind::Device) out.device = part.bytes;
      if (part.kind == device::PartKind::Group) {
        out.group_id = part.id;
        out.group = part.bytes;
      }
    }
    return out;
  }();
  return parts;
}

// The first byte says which of Bob's parts the rest stands in for.
Bytes with_choice(uint8_t choice, const Bytes& part) {
  Bytes seed{choice};
  seed.insert(seed.end(), part.begin(), part.end());
  return seed;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  [[maybe_unused]] const fuzz::DeviceScenario& s = fuzz::device_scenario();
#if FUZZ_OPERATION == 1
  fuzz::write_seeds({s.alice_state, s.bob_state, s.bob_before_join, s.carol_state});
#elif FUZZ_OPERATION == 2
  fuzz::write_seeds({s.application, s.commit, s.welcome, s.group_info});
#elif FUZZ_OPERATION == 3
  fuzz::write_seeds({s.welcome});
#elif FUZZ_OPERATION == 4
  fuzz::write_seeds({s.group_info});
#elif FUZZ_OPERATION == 5
  fuzz::write_seeds(s.key_packages);
#elif FUZZ_OPERATION == 6
  fuzz::write_seeds({with_choice(0, bob_parts().device), with_choice(1, bob_parts().group)});
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  [[maybe_unused]] const fuzz::DeviceScenario& s = fuzz::device_scenario();
#if FUZZ_OPERATION == 1
  // Any state that restores exports to bytes that restore to the same export.
  auto d = device::Device::restore(input);
  if (!d.ok()) {
    check(d.error().kind == ErrorKind::DamagedState);
    return 0;
  }
  const Bytes exported = d.value().export_state();
  check(restored(exported).export_state() == exported);
  // Group records are read only when a group is used: every operation on a damaged one fails
  // cleanly.
  const Bytes prefix = device::group_record_key({});
  // Keep the decoded state alive for the loop: a range over a member of a temporary dangles.
  const auto decoded = device::decode_state(input);
  for (const auto& [key, value] : decoded.value().store.entries()) {
    if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin())) continue;
    const ByteView group_id = ByteView(key).subspan(prefix.size());
    (void)d.value().epoch(group_id);
    (void)d.value().members(group_id);
    (void)d.value().group_info(group_id);
    (void)d.value().encrypt(group_id, Bytes{1, 2, 3});
    (void)d.value().process(s.application);
    (void)d.value().process(s.commit);
    (void)d.value().merge_pending_commit(group_id);
  }
#elif FUZZ_OPERATION == 2
  device::Device bob = restored(s.bob_state);
  auto out = bob.process(input);
  if (!out.ok()) check(out.error().kind != ErrorKind::DamagedState);
  (void)bob.export_state();
#elif FUZZ_OPERATION == 3
  device::Device bob = restored(s.bob_before_join);
  auto out = bob.join(input);
  if (!out.ok()) check(out.error().kind == ErrorKind::UnreadableMessage || out.error().kind == ErrorKind::CoreFailure);
#elif FUZZ_OPERATION == 4
  device::Device carol = restored(s.carol_state);
  auto out = carol.join_external(input);
  if (!out.ok()) check(out.error().kind == ErrorKind::UnreadableMessage || out.error().kind == ErrorKind::CoreFailure);
#elif FUZZ_OPERATION == 5
  device::Device carol = restored(s.carol_state);
  auto out = carol.key_package_owner(input);
  if (!out.ok()) check(out.error().kind == ErrorKind::UnreadableMessage || out.error().kind == ErrorKind::CoreFailure);
#elif FUZZ_OPERATION == 6
  // Damaged parts restore to DamagedState; parts that restore serve the group or fail cleanly.
  if (input.empty()) return 0;
  const BobParts& bob = bob_parts();
  const bool as_device = input[0] % 2 == 0;
  const ByteView rest = input.subspan(1);
  const std::vector<device::PartSlot> slots = {
      {device::PartKind::Group, bob.group_id, as_device ? ByteView(bob.group) : rest}};
  auto d = device::Device::restore_parts(as_device ? rest : ByteView(bob.device), slots);
  if (!d.ok()) {
    check(d.error().kind == ErrorKind::DamagedState);
    return 0;
  }
  (void)d.value().epoch(bob.group_id);
  (void)d.value().process(s.application);
  (void)d.value().encrypt(bob.group_id, Bytes{1, 2, 3});
  for (const device::Part& part : d.value().export_changes()) check(part.kind == device::PartKind::Group);
#endif
  return 0;
}
