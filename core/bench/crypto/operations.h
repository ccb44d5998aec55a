#pragma once
// The core's cryptographic operations as the benchmarks repeat them: one list shared by the
// native Google Benchmark program and the timing loop of the wasm32 build, so both measure the
// same work.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypto/bytes.h"

namespace nalvek::bench {

struct Operation {
  std::string name;           // e.g. "aes128gcm_seal/200"; a trailing number is the bytes handled
  std::size_t bytes;          // bytes per call, 0 for operations counted per call
  std::function<void()> run;  // one call, on inputs prepared when the list is made
};

// Deterministic filler bytes, so every build sees the same inputs.
Bytes pattern(std::size_t n, uint8_t seed);

std::vector<Operation> crypto_operations();

}  // namespace nalvek::bench
