// Test programs of the wasm build draw randomness from WASI, as the module does from its host.
#include <unistd.h>

#include <span>

#include "crypto/random.h"

namespace {

bool wasi_random(std::span<uint8_t> out) {
  // getentropy gives at most 256 bytes per call.
  while (!out.empty()) {
    const std::size_t chunk = out.size() < 256 ? out.size() : 256;
    if (getentropy(out.data(), chunk) != 0) return false;
    out = out.subspan(chunk);
  }
  return true;
}

__attribute__((constructor)) void install_wasi_random() { nalvek::crypto::set_random_source(wasi_random); }

}  // namespace
