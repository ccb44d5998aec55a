#pragma once
// The sign-in proof of work: a nonce whose SHA-256, after a fixed prefix, starts with enough zero bits.
#include <cstdint>
#include <optional>

#include "crypto/bytes.h"
#include "crypto/sha2.h"

namespace nalvek::crypto {

// Zero bits at the start of a digest: each zero byte counts 8, the first other byte its own
// leading zeros, and the count ends there.
unsigned leading_zero_bits(const Digest32& digest);

// The first nonce in [first, first + count) for which SHA-256(prefix || the nonce in decimal)
// has at least `difficulty` leading zero bits; none when no nonce of the range has.
std::optional<uint64_t> find_nonce(ByteView prefix, unsigned difficulty, uint64_t first, uint32_t count);

}  // namespace nalvek::crypto
