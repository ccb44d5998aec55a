#pragma once
// HKDF with SHA-256 (RFC 5869).
#include "crypto/bytes.h"
#include "crypto/result.h"

namespace nalvek::crypto {

inline constexpr std::size_t kHkdfHashSize = 32;

// HKDF-Extract: the 32-byte pseudorandom key from salt (empty means 32 zero bytes) and ikm.
SecretBytes hkdf_extract(ByteView salt, ByteView ikm);
// HKDF-Expand: length bytes of output keying material; fails if length > 255 * 32.
Result<SecretBytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length);

}  // namespace nalvek::crypto
