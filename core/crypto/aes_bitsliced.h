#pragma once
// AES-128 encryption in constant time: eight blocks at once, bitsliced into eight 128-bit bit
// planes (no table look-ups, no secret-dependent branches). Internal to the AES-GCM code.
#include <cstddef>
#include <cstdint>

namespace nalvek::crypto::detail {

inline constexpr std::size_t kAesBatchBlocks = 8;
inline constexpr std::size_t kAesBatchBytes = 16 * kAesBatchBlocks;

// The eleven round keys, each as eight bit planes in the layout the rounds use.
struct AesRoundKeys {
  alignas(16) uint8_t planes[11][8][16];
};

// Expands a 16-byte key.
void aes128_expand_key(AesRoundKeys& keys, const uint8_t key[16]);

// Encrypts eight 16-byte blocks in place.
void aes128_encrypt_batch(const AesRoundKeys& keys, uint8_t blocks[kAesBatchBytes]);

}  // namespace nalvek::crypto::detail
