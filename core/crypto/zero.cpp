#include "crypto/bytes.h"

#include <algorithm>
#include <cstring>

namespace nalvek {

void secure_zero(void* data, std::size_t size) {
  if (size == 0) return;
  std::memset(data, 0, size);
  // The empty statement claims to read the memory, so the stores above cannot be dropped.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

void reserve_wiping(Bytes& out, std::size_t extra) {
  if (out.capacity() - out.size() >= extra) return;
  Bytes grown;
  grown.reserve(std::max({out.size() + extra, 2 * out.capacity(), std::size_t{64}}));
  grown.assign(out.begin(), out.end());
  secure_zero(out.data(), out.size());
  out.swap(grown);
}

bool constant_time_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

}  // namespace nalvek
