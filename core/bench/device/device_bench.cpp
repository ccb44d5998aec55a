// Device operations natively, each beside the primitives it is made of (measured in the same run).
// The same operations are measured in wasm by core/loader/bench/device-bench.ts; the names match.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crypto/aes_gcm.h"
#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "device/device.h"

namespace {

using nalvek::Bytes;
using nalvek::device::Device;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
const Bytes kGroup = text("0123456789abcdef");

// Unwraps a result or ends the program. It is used inside timed loops as well, so a failing
// operation stops the run instead of being timed.
template <class T>
T must(nalvek::Result<T> result) {
  if (!result.ok()) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", result.error().message.c_str());
    std::abort();
  }
  return std::move(result).value();
}

void must(const nalvek::Result<void>& result) {
  if (!result.ok()) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", result.error().message.c_str());
    std::abort();
  }
}

Device restore(const Bytes& state) { return must(Device::restore(state)); }

// A group of `size` devices made by one commit, with the saved states of its creator (before
// and after the add), of one joiner before joining, and the add's messages.
struct GroupFixture {
  Bytes creator_before_add;
  Bytes creator;
  Bytes joiner_before_join;
  Bytes joiner;
  std::vector<Bytes> key_packages;
  nalvek::mls::AddResult added;
};

// Builds a group of size members: the creator, the joiner and size - 2 others, each added through
// one key package, so size 10 gives nine packages with the joiner's first. Sizes below 2 still
// give two members. A failing step aborts through must.
GroupFixture make_group(std::size_t size) {
  GroupFixture f;
  Device creator = must(Device::create(text("creator")));
  must(creator.create_group(kGroup));
  // Saved before the add so that BM_AddCommit can repeat the commit from a group with the creator
  // alone.
  f.creator_before_add = creator.export_state();
  Device joiner = must(Device::create(text("joiner")));
  f.key_packages.push_back(must(joiner.key_packages(1))[0]);
  // Exported after the key package is made, because the joiner needs its private part to open the
  // welcome.
  f.joiner_before_join = joiner.export_state();
  for (std::size_t i = 2; i < size; ++i) {
    Device other = must(Device::create(text("member-" + std::to_string(i))));
    f.key_packages.push_back(must(other.key_packages(1))[0]);
  }
  f.added = must(creator.add_members(kGroup, {f.key_packages.begin(), f.key_packages.end()}));
  // The creator's own commit takes effect only when merged, so the state saved next is that of the
  // full group.
  must(creator.merge_pending_commit(kGroup));
  f.creator = creator.export_state();
  must(joiner.join(f.added.welcome));
  f.joiner = joiner.export_state();
  return f;
}

// Google Benchmark may call a benchmark function several times while it settles on an iteration
// count, so each size is built once and kept for the whole run. References stay valid because
// std::map does not move its elements on insertion.
const GroupFixture& group_of(std::size_t size) {
  static std::map<std::size_t, GroupFixture> fixtures;
  auto it = fixtures.find(size);
  if (it == fixtures.end()) it = fixtures.emplace(size, make_group(size)).first;
  return it->second;
}

void BM_CreateDeviceAndKeyPackage(benchmark::State& state) {
  for (auto _ : state) {
    Device device = must(Device::create(text("someone")));
    benchmark::DoNotOptimize(must(device.key_packages(1)));
  }
}
BENCHMARK(BM_CreateDeviceAndKeyPackage)->Name("create device + key package");

void BM_AddCommit(benchmark::State& state) {
  // Adding N makes a group of N + 1, so Arg(9) uses the ten-member fixture with its nine key
  // packages.
  const GroupFixture& f = group_of(static_cast<std::size_t>(state.range(0)) + 1);
  std::vector<nalvek::ByteView> packages(f.key_packages.begin(), f.key_packages.end());
  for (auto _ : state) {
    state.PauseTiming();
    // add_members leaves a pending commit on the device, so each iteration starts from the saved
    // state; the restore is kept out of the timing.
    Device creator = restore(f.creator_before_add);
    state.ResumeTiming();
    benchmark::DoNotOptimize(must(creator.add_members(kGroup, packages)));
  }
}
BENCHMARK(BM_AddCommit)->Arg(1)->Arg(9)->Arg(99)->Name("add N: commit");

void BM_WelcomeJoin(benchmark::State& state) {
  const GroupFixture& f = group_of(static_cast<std::size_t>(state.range(0)) + 1);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh copy per iteration, so each join starts from a device that is not yet in the group.
    Device joiner = restore(f.joiner_before_join);
    state.ResumeTiming();
    benchmark::DoNotOptimize(must(joiner.join(f.added.welcome)));
  }
}
BENCHMARK(BM_WelcomeJoin)->Arg(1)->Arg(9)->Arg(99)->Name("add N: welcome join");

void BM_Encrypt(benchmark::State& state) {
  // One device encrypts throughout, so its state carries over from message to message and the loop
  // needs no restore.
  Device creator = restore(group_of(static_cast<std::size_t>(state.range(0))).creator);
  const Bytes plaintext(200, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(must(creator.encrypt(kGroup, plaintext)));
}
BENCHMARK(BM_Encrypt)->Arg(2)->Arg(100)->Name("encrypt 200 B, N members");

void BM_Decrypt(benchmark::State& state) {
  const GroupFixture& f = group_of(static_cast<std::size_t>(state.range(0)));
  Device creator = restore(f.creator);
  const Bytes message = must(creator.encrypt(kGroup, Bytes(200, 'x')));
  for (auto _ : state) {
    state.PauseTiming();
    // Restored each time so that the same message can be processed again as if seen for the first
    // time.
    Device joiner = restore(f.joiner);
    state.ResumeTiming();
    benchmark::DoNotOptimize(must(joiner.process(message)));
  }
}
BENCHMARK(BM_Decrypt)->Arg(2)->Arg(100)->Name("decrypt 200 B, N members");

void BM_PassiveCommit(benchmark::State& state) {
  const GroupFixture& f = group_of(static_cast<std::size_t>(state.range(0)));
  Device creator = restore(f.creator);
  Device newcomer = must(Device::create(text("newcomer")));
  // The creator does not merge this commit, since only its bytes are needed; the joiner then
  // processes it as a member who did not make it.
  const Bytes commit = must(creator.add_members(kGroup, {must(newcomer.key_packages(1))[0]})).commit;
  for (auto _ : state) {
    state.PauseTiming();
    Device joiner = restore(f.joiner);
    state.ResumeTiming();
    benchmark::DoNotOptimize(must(joiner.process(commit)));
  }
}
BENCHMARK(BM_PassiveCommit)->Arg(100)->Name("passive commit, N members");

// A device holding `groups` two-member groups.
Bytes state_with_groups(std::size_t groups) {
  Device device = must(Device::create(text("creator")));
  Device peer = must(Device::create(text("peer")));
  for (std::size_t i = 0; i < groups; ++i) {
    // Counting from 1000000 gives each id 13 characters for up to nine million groups, so the
    // state size does not vary with the digits of i.
    const Bytes id = text("group-" + std::to_string(1000000 + i));
    must(device.create_group(id));
    must(device.add_members(id, {must(peer.key_packages(1))[0]}));
    must(device.merge_pending_commit(id));
  }
  return device.export_state();
}

void BM_RestoreExport(benchmark::State& state) {
  const auto groups = static_cast<std::size_t>(state.range(0));
  const Bytes saved = state_with_groups(groups);
  for (auto _ : state) benchmark::DoNotOptimize(restore(saved).export_state());
  state.counters["state_bytes"] = static_cast<double>(saved.size());
  // The whole state, device part included, spread over the groups; with one group it equals the
  // total size.
  state.counters["bytes_per_group"] = static_cast<double>(saved.size()) / static_cast<double>(groups);
}
BENCHMARK(BM_RestoreExport)->Arg(1)->Arg(100)->Arg(1000)->Name("restore + export, N groups");

// One device step through parts as the client runs it, the state holding N two-member groups:
// the device part and one group's part restored, 200 bytes encrypted, the changed parts exported.
void BM_StepInParts(benchmark::State& state) {
  const Bytes saved = state_with_groups(static_cast<std::size_t>(state.range(0)));
  Bytes device_part;
  Bytes group_id;
  Bytes group_part;
  for (const auto& part : restore(saved).export_parts()) {
    if (part.kind == nalvek::device::PartKind::Device) device_part = part.bytes;
    // An empty group_id means none has been taken yet, so only the first group part is kept.
    if (part.kind == nalvek::device::PartKind::Group && group_id.empty()) {
      group_id = part.id;
      group_part = part.bytes;
    }
  }
  // A single slot however many groups the state holds; the others' parts are not handed to
  // restore_parts.
  const std::vector<nalvek::device::PartSlot> slots = {{nalvek::device::PartKind::Group, group_id, group_part}};
  const Bytes plaintext(200, 'x');
  for (auto _ : state) {
    // Restoring and exporting are part of the step being measured, so the timer is not paused
    // here.
    Device device = must(Device::restore_parts(device_part, slots));
    benchmark::DoNotOptimize(must(device.encrypt(group_id, plaintext)));
    benchmark::DoNotOptimize(device.export_changes());
  }
}
BENCHMARK(BM_StepInParts)->Arg(1)->Arg(1000)->Name("step in parts: encrypt, N groups");

// The primitives the operations are made of.
void BM_Ed25519Sign(benchmark::State& state) {
  const Bytes seed(32, 7);
  const Bytes message(300, 'm');
  for (auto _ : state) benchmark::DoNotOptimize(must(nalvek::crypto::ed25519_sign(seed, message)));
}
BENCHMARK(BM_Ed25519Sign)->Name("primitive: ed25519 sign");

void BM_Ed25519Verify(benchmark::State& state) {
  const Bytes seed(32, 7);
  const Bytes message(300, 'm');
  const auto key = must(nalvek::crypto::ed25519_public(seed));
  const auto signature = must(nalvek::crypto::ed25519_sign(seed, message));
  for (auto _ : state) benchmark::DoNotOptimize(nalvek::crypto::ed25519_verify(key, message, signature));
}
BENCHMARK(BM_Ed25519Verify)->Name("primitive: ed25519 verify");

void BM_AesGcmOpen(benchmark::State& state) {
  const Bytes key(16, 1);
  const Bytes nonce(12, 2);
  // The one-shot functions expand the key on each call, so the timed open includes that work.
  const Bytes sealed = must(nalvek::crypto::aes128gcm_seal(key, nonce, {}, Bytes(200, 'x')));
  for (auto _ : state) benchmark::DoNotOptimize(must(nalvek::crypto::aes128gcm_open(key, nonce, {}, sealed)));
}
BENCHMARK(BM_AesGcmOpen)->Name("primitive: aes-128-gcm open 200 B");

void BM_HpkeSeal(benchmark::State& state) {
  // The recipient's key is generated outside the loop; info and associated data are empty below.
  const auto recipient = must(nalvek::crypto::hpke::generate_key_pair());
  const Bytes secret(32, 's');
  for (auto _ : state) {
    benchmark::DoNotOptimize(must(nalvek::crypto::hpke::seal(recipient.public_key, {}, {}, secret)));
  }
}
BENCHMARK(BM_HpkeSeal)->Name("primitive: hpke seal 32 B");

}  // namespace

BENCHMARK_MAIN();
