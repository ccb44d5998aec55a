#pragma once
// Arithmetic modulo L = 2^252 + 27742317777372353535851937790883648493, the order of the
// Ed25519 base point, in constant time.
#include <cstdint>

namespace nalvek::crypto::detail {

// out = in (64 little-endian bytes) mod L.
void sc_reduce64(uint8_t out[32], const uint8_t in[64]);
// out = (a * b + c) mod L; a and b below 2^255, c below L.
void sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);
// True if s (32 little-endian bytes) is below L.
bool sc_is_canonical(const uint8_t s[32]);

}  // namespace nalvek::crypto::detail
