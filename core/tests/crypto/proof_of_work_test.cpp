#include <gtest/gtest.h>

#include "crypto/proof_of_work.h"
#include "hex.h"

namespace nalvek::crypto {
namespace {

using test::hex;
using test::text_bytes;

Digest32 digest_of(const char* hex_text) {
  Digest32 out{};
  Bytes bytes = hex(hex_text);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST(ProofOfWork, LeadingZeroBits) {
  struct Case {
    const char* digest;  // the first bytes; the rest are zero
    unsigned bits;
  };
  const Case cases[] = {
      {"80", 0},
      {"ff", 0},
      {"01", 7},
      {"0080", 8},
      {"000f", 12},
      {"000001", 23},
      // A later byte does not count once a non-zero byte has ended the count.
      {"40000000", 1},
      {"", 256},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_zero_bits(digest_of(c.digest)), c.bits) << c.digest;
}

// Answers found by brute force with node:crypto over the same inputs.
TEST(ProofOfWork, FindsTheFirstNonceOfTheRange) {
  const Bytes prefix = text_bytes("bench-challenge-0123456789abcdefghijklmnopqrstuvw:login:");
  struct Case {
    unsigned difficulty;
    uint64_t first;
    uint32_t count;
    std::optional<uint64_t> nonce;
  };
  const Case cases[] = {
      {0, 0, 1, 0},
      {1, 0, 4096, 1},
      {8, 0, 4096, 105},
      {8, 106, 4096, 244},
      {12, 0, 1u << 20, 15506},
      {16, 0, 70395, std::nullopt},  // the answer lies just past the range
      {16, 0, 70396, 70395},
      {4, 4294967290, 100, 4294967335},  // nonces beyond 32 bits
      // Runs that cross to one more digit, where the message grows and the batches of four restart.
      {9, 99990, 1000, 100568},
      {7, 999997, 100, 1000008},
      {0, 7, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_nonce(prefix, c.difficulty, c.first, c.count), c.nonce) << c.difficulty << " from " << c.first;
  }
}

TEST(ProofOfWork, PrefixLongerThanABlock) {
  const Bytes prefix = text_bytes(std::string(70, 'x') + ":qr:");
  EXPECT_EQ(find_nonce(prefix, 10, 0, 1u << 16), 3582u);
}

}  // namespace
}  // namespace nalvek::crypto
