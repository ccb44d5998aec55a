#pragma once
// Shared fixtures of the device tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "device/clock.h"
#include "device/device.h"

namespace nalvek::test {

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline device::Device new_device(std::string_view identity) {
  auto device = device::Device::create(bytes_of(identity));
  EXPECT_TRUE(device.ok()) << device.error().message;
  return std::move(device).value();
}

// Pins the device clock for one test.
class FixedClock {
 public:
  explicit FixedClock(uint64_t seconds) {
    now_ = seconds;
    device::set_clock([] { return now_; });
  }
  ~FixedClock() { device::set_clock(nullptr); }
  void set(uint64_t seconds) { now_ = seconds; }

 private:
  static inline uint64_t now_ = 0;
};

#define EXPECT_ERROR(result, error_kind, text)                \
  do {                                                        \
    const auto& nalvek_r = (result);                          \
    ASSERT_FALSE(nalvek_r.ok());                              \
    EXPECT_EQ(nalvek_r.error().kind, ErrorKind::error_kind);  \
    EXPECT_EQ(nalvek_r.error().message, text);                \
  } while (0)

}  // namespace nalvek::test
