#pragma once
// Ed25519 signatures (RFC 8032, pure variant).
#include <array>
#include <cstdint>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "crypto/x25519.h"

namespace nalvek::crypto {

using Signature64 = std::array<uint8_t, 64>;
inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Public key of a 32-byte private seed; fails on a wrong length.
Result<Key32> ed25519_public(ByteView seed);
// Signature of message under a 32-byte seed; fails on a wrong seed length.
Result<Signature64> ed25519_sign(ByteView seed, ByteView message);
// True only for a valid signature; rejects wrong lengths, S >= L and non-canonical or
// undecodable points.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace nalvek::crypto
