#include "crypto/proof_of_work.h"

#include <bit>
#include <charconv>

namespace nalvek::crypto {

unsigned leading_zero_bits(const Digest32& digest) {
  unsigned bits = 0;
  for (uint8_t byte : digest) {
    if (byte != 0) return bits + static_cast<unsigned>(std::countl_zero(byte));
    bits += 8;
  }
  return bits;
}

std::optional<uint64_t> find_nonce(ByteView prefix, unsigned difficulty, uint64_t first, uint32_t count) {
  // The prefix's whole blocks are compressed once; each candidate starts from a copy of that state.
  Sha256 after_prefix;
  after_prefix.update(prefix);
  char digits[20];
  for (uint64_t nonce = first; nonce - first < count; ++nonce) {
    auto written = std::to_chars(digits, digits + sizeof digits, nonce);
    Sha256 hash = after_prefix;
    hash.update({reinterpret_cast<const uint8_t*>(digits), static_cast<std::size_t>(written.ptr - digits)});
    if (leading_zero_bits(hash.finish()) >= difficulty) return nonce;
  }
  return std::nullopt;
}

}  // namespace nalvek::crypto
