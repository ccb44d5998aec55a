/*
 * Turns hex text into bytes and back, so that tests can keep their tables as string literals.
 */
#pragma once
// Hex helpers for known-answer tables.
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace nalvek::test {

// Expects an even number of hex digits: an odd last digit is dropped, and other characters are not
// reported.
inline Bytes hex(std::string_view text) {
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return uint8_t(c - 'A' + 10);
  };
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
  return out;
}

// Writes lower-case digits, high nibble first, so results compare directly with lower-case tables.
inline std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace nalvek::test
