/*
 * Replaces the random source behind random_bytes with a predictable or a failing function and
 * checks what the callers get back. The source is shared state: set_random_source swaps it and
 * returns the previous one, so each replacement is held by a SourceGuard that undoes it when the
 * test ends. Otherwise later tests would draw from the fake.
 */
#include <gtest/gtest.h>

#include <array>

#include "crypto/hpke.h"
#include "crypto/random.h"

namespace nalvek::crypto {
namespace {

bool counting_source(std::span<uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i + 1);
  return true;
}

bool failing_source(std::span<uint8_t> out) {
  // One byte is written before the failure, so the output must come back as zeros although the
  // source had begun to fill it.
  if (!out.empty()) out[0] = 0xee;
  return false;
}

// Puts the previous source back even when an expectation fails.
struct SourceGuard {
  explicit SourceGuard(RandomSource source) : previous(set_random_source(source)) {}
  ~SourceGuard() { set_random_source(previous); }
  RandomSource previous;
};

TEST(Random, InjectedSourceIsUsed) {
  SourceGuard guard(counting_source);
  std::array<uint8_t, 5> out{};
  ASSERT_TRUE(random_bytes(out).ok());
  EXPECT_EQ(out, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
}

TEST(Random, FailingSourceIsReportedAndLeavesNoPartialOutput) {
  SourceGuard guard(failing_source);
  std::array<uint8_t, 4> out{};
  auto result = random_bytes(out);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::CoreFailure);
  EXPECT_EQ(out, (std::array<uint8_t, 4>{}));
  EXPECT_FALSE(hpke::generate_key_pair().ok());
  EXPECT_FALSE(hpke::setup_base_s(Bytes(32, 9), {}).ok());
}

#if !defined(__wasi__)
TEST(Random, DefaultSourceFillsLargeRequests) {
  std::array<uint8_t, 4096> a{}, b{};
  ASSERT_TRUE(random_bytes(a).ok());
  ASSERT_TRUE(random_bytes(b).ok());
  EXPECT_NE(a, b);
}
#endif

}  // namespace
}  // namespace nalvek::crypto
