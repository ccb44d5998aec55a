/*
 * Bytes are drawn through one process-wide function pointer, which set_random_source swaps and
 * random_bytes calls. The pointer has no lock, so a source is installed before other threads draw
 * from it.
 */
#include "crypto/random.h"

#if !defined(__wasi__)
#include <sys/random.h>

#include <cerrno>
#endif

namespace nalvek::crypto {
namespace {

#if defined(__wasi__)
// The module installs the host's generator at start; until then nothing is random.
constexpr RandomSource kDefaultSource = nullptr;
#else
bool os_random(std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The kernel may return fewer bytes than asked for, so the loop continues from where the last
    // call stopped.
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}
constexpr RandomSource kDefaultSource = os_random;
#endif

RandomSource current_source = kDefaultSource;

}  // namespace

RandomSource set_random_source(RandomSource source) {
  RandomSource previous = current_source;
  current_source = source ? source : kDefaultSource;
  return previous;
}

Result<void> random_bytes(std::span<uint8_t> out) {
  if (current_source == nullptr || !current_source(out)) {
    // A source can fail after filling part of out, so the whole buffer is cleared.
    secure_zero(out.data(), out.size());
    return core_failure("random generator failed");
  }
  return {};
}

}  // namespace nalvek::crypto
