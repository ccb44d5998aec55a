#include "crypto/aes_bitsliced.h"

#include <cstring>

#include "crypto/aes_rounds.h"
#include "crypto/bytes.h"

namespace nalvek::crypto::detail {

#if NALVEK_AES_AVX2
// aes_bitsliced_avx2.cpp, built for AVX2.
void aes128_encrypt_batch_avx2(const AesRoundKeys& keys, uint8_t blocks[16 * 16]);
#endif

namespace {

// SubWord of a little-endian word: the same circuit over the four bytes' bits.
uint32_t sub_word(uint32_t word) {
  uint32_t q[8];
  for (int b = 0; b < 8; ++b) q[b] = (word >> b) & 0x01010101;
  sub_bytes(q);
  uint32_t out = 0;
  for (int b = 0; b < 8; ++b) out |= (q[b] & 0x01010101) << b;
  secure_zero(q, sizeof q);
  return out;
}

#if NALVEK_AES_AVX2
bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

}  // namespace

void aes128_expand_key(AesRoundKeys& keys, const uint8_t key[16]) {
  uint32_t w[44];
  for (int i = 0; i < 4; ++i) std::memcpy(&w[i], key + 4 * i, 4);
  uint32_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      t = sub_word((t >> 8) | (t << 24)) ^ rcon;
      rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11b);
    }
    w[i] = w[i - 4] ^ t;
  }
  uint8_t bytes[16], shifted[16];
  for (int round = 0; round < 11; ++round) {
    std::memcpy(bytes, &w[4 * round], 16);
    // Rounds 1 to 9 run on the state with ShiftRows^round undone, and so does their key; the
    // last round's key meets the state after ShiftRows^2 is restored.
    int shift = round == 10 ? 0 : round % 4;
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) shifted[4 * c + r] = bytes[4 * ((c + 4 - (shift * r) % 4) % 4) + r];
    }
    // Every block of a batch meets the same key: the planes of eight copies.
    V128 q[8];
    for (int k = 0; k < 8; ++k) q[k] = load128(shifted);
    ortho(q);
    for (int b = 0; b < 8; ++b) store128(keys.planes[round][b], q[b]);
    secure_zero(q, sizeof q);
  }
  secure_zero(w, sizeof w);
  secure_zero(bytes, sizeof bytes);
  secure_zero(shifted, sizeof shifted);
}

std::size_t aes128_batch_blocks() {
#if NALVEK_AES_AVX2
  if (has_avx2()) return 16;
#endif
  return 8;
}

void aes128_encrypt_batch(const AesRoundKeys& keys, uint8_t* blocks) {
#if NALVEK_AES_AVX2
  if (has_avx2()) return aes128_encrypt_batch_avx2(keys, blocks);
#endif
  encrypt_batch<V128>(keys, blocks);
}

}  // namespace nalvek::crypto::detail
