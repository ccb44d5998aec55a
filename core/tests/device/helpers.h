/*
 * Builds devices from readable text, digs a device's signing seed out of its own export, pins the
 * time it reads and checks a failed result. The pinned time is one static value, so FixedClock
 * objects alive together would share it, and the first one destroyed resets the clock for both.
 */
#pragma once
// Shared fixtures of the device tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "device/clock.h"
#include "device/device.h"
#include "device/records.h"
#include "device/state_format.h"

namespace nalvek::test {

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline device::Device new_device(std::string_view identity) {
  auto device = device::Device::create(bytes_of(identity));
  EXPECT_TRUE(device.ok()) << device.error().message;
  return std::move(device).value();
}

// The device's Ed25519 seed, read back from its saved state, for signing what a test alters or builds.
inline SecretBytes signature_seed(const device::Device& device) {
  auto saved = device::decode_state(device.export_state());
  EXPECT_TRUE(saved.ok());
  const Bytes* record = saved.value().store.find(device::signature_key_record_key(device.signature_key()));
  if (record == nullptr) {
    ADD_FAILURE() << "no signature key record";
    return {};
  }
  auto decoded = device::decode_signature_key_record(*record);
  EXPECT_TRUE(decoded.ok());
  return std::move(decoded.value().private_seed);
}

// Pins the device clock for one test.
class FixedClock {
 public:
  explicit FixedClock(uint64_t seconds) {
    now_ = seconds;
    // The lambda captures nothing and reads now_ directly, so set() takes effect without
    // installing the clock again.
    device::set_clock([] { return now_; });
  }
  ~FixedClock() { device::set_clock(nullptr); }
  void set(uint64_t seconds) { now_ = seconds; }

 private:
  static inline uint64_t now_ = 0;
};

// Binding to a reference evaluates the argument once. ASSERT_FALSE returns on an ok result, before
// error() is read, so use this only in functions returning void.
#define EXPECT_ERROR(result, error_kind, text)               \
  do {                                                       \
    const auto& nalvek_r = (result);                         \
    ASSERT_FALSE(nalvek_r.ok());                             \
    EXPECT_EQ(nalvek_r.error().kind, ErrorKind::error_kind); \
    EXPECT_EQ(nalvek_r.error().message, text);               \
  } while (0)

}  // namespace nalvek::test
