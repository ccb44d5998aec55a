#pragma once
// AES-128 encryption in constant time: eight blocks at once bitsliced into eight 128-bit bit
// planes, or sixteen into 256-bit planes where AVX2 runs (no table look-ups, no secret-dependent
// branches). Internal to the AES-GCM code.
#include <cstddef>
#include <cstdint>

namespace nalvek::crypto::detail {

inline constexpr std::size_t kAesMaxBatchBytes = 16 * 16;

// The eleven round keys, each as eight bit planes in the layout the rounds use.
struct AesRoundKeys {
  alignas(16) uint8_t planes[11][8][16];
};

// Expands a 16-byte key.
void aes128_expand_key(AesRoundKeys& keys, const uint8_t key[16]);

// Blocks per batch on this machine: 16 where AVX2 runs, else 8.
std::size_t aes128_batch_blocks();

// Encrypts one batch of aes128_batch_blocks() 16-byte blocks in place.
void aes128_encrypt_batch(const AesRoundKeys& keys, uint8_t* blocks);

}  // namespace nalvek::crypto::detail
