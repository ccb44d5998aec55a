// The module's only imports: random bytes and wall-clock time, under their WASI names so that the
// module also runs under node:wasi. Nothing else of WASI is linked in.
#include <cstdint>
#include <span>

#include "crypto/random.h"
#include "device/clock.h"

extern "C" {
uint16_t cv_host_random_get(uint8_t* buffer, uint32_t length)
    __attribute__((import_module("wasi_snapshot_preview1"), import_name("random_get")));

uint16_t cv_host_clock_time_get(uint32_t clock, uint64_t precision, uint64_t* time)
    __attribute__((import_module("wasi_snapshot_preview1"), import_name("clock_time_get")));
}

namespace {

constexpr uint32_t kClockRealtime = 0;
constexpr uint32_t kMaxRandomRequest = 65536;  // what a browser's getRandomValues gives at once

bool host_random(std::span<uint8_t> out) {
  while (!out.empty()) {
    const auto chunk = static_cast<uint32_t>(out.size() < kMaxRandomRequest ? out.size() : kMaxRandomRequest);
    if (cv_host_random_get(out.data(), chunk) != 0) return false;
    out = out.subspan(chunk);
  }
  return true;
}

uint64_t host_seconds() {
  uint64_t nanoseconds = 0;
  // A failing clock reads as 0, which makes every lifetime check fail rather than pass; own
  // leaves made then get a lifetime that ended in 1970 (see own_leaf_lifetime).
  if (cv_host_clock_time_get(kClockRealtime, 1000000, &nanoseconds) != 0) return 0;
  return nanoseconds / 1000000000u;
}

__attribute__((constructor)) void install_host_sources() {
  nalvek::crypto::set_random_source(host_random);
  nalvek::device::set_clock(host_seconds);
}

}  // namespace
