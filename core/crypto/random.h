#pragma once
// Cryptographic randomness from an injected source.
#include <cstdint>
#include <span>

#include "crypto/bytes.h"
#include "crypto/result.h"

namespace nalvek::crypto {

// Fills out completely with random bytes; returns false if the generator failed.
using RandomSource = bool (*)(std::span<uint8_t> out);

// Replaces the source and returns the previous one (the module installs the host's generator);
// nullptr restores the default: getrandom(2) natively, none in wasm (requests fail until set).
RandomSource set_random_source(RandomSource source);
// Fills out from the current source; fails if the source did.
Result<void> random_bytes(std::span<uint8_t> out);

}  // namespace nalvek::crypto
