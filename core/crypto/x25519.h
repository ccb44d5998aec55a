#pragma once
// X25519 Diffie-Hellman (RFC 7748).
#include <array>
#include <cstdint>

#include "crypto/bytes.h"
#include "crypto/result.h"

namespace nalvek::crypto {

using Key32 = std::array<uint8_t, 32>;
inline constexpr std::size_t kX25519KeySize = 32;

// Shared secret of a 32-byte scalar and a 32-byte u-coordinate, wiped when dropped; fails on
// wrong lengths or an all-zero result (a small-order peer key).
Result<SecretBytes> x25519(ByteView scalar, ByteView point);
// Public key of a 32-byte private scalar; fails on a wrong length.
Result<Key32> x25519_public(ByteView scalar);

}  // namespace nalvek::crypto
