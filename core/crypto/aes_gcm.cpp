/*
 * Seals and opens messages with AES-128-GCM. The create step expands the key and derives the GHASH
 * key from it; both stay in the object, so one object serves many messages. Sealing and opening
 * check the lengths and hand over to crypt, which XORs the input with the key stream and computes
 * the tag over the ciphertext. The one-shot functions build an object per call. A nonce must not
 * be used for two messages under the same key.
 */
#include "crypto/aes_gcm.h"

#include <algorithm>
#include <cstring>

#include "crypto/endian.h"

namespace nalvek::crypto {
namespace {

using detail::kAesMaxBatchBytes;

// The most message bytes one nonce may cover: 2^32 - 2 counter blocks.
constexpr uint64_t kMaxMessage = (uint64_t(1) << 36) - 32;

// Goes eight bytes at a time through memcpy, which needs no alignment, then finishes the rest byte
// by byte.
void xor_bytes(uint8_t* out, const uint8_t* in, const uint8_t* stream, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&b, stream + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < n; ++i) out[i] = in[i] ^ stream[i];
}

}  // namespace

Result<Aes128Gcm> Aes128Gcm::create(ByteView key) {
  if (key.size() != kAes128KeySize) return core_failure("AES-128 keys must be 16 bytes");
  Aes128Gcm aead;
  detail::aes128_expand_key(aead.round_keys_, key.data());
  // GHASH's key is the encrypted zero block. The cipher takes whole batches only, so the buffer
  // has room for the largest.
  alignas(32) uint8_t zero_blocks[kAesMaxBatchBytes] = {};
  detail::aes128_encrypt_batch(aead.round_keys_, zero_blocks);
  detail::ghash_key(aead.ghash_key_, zero_blocks);
  secure_zero(zero_blocks, sizeof zero_blocks);
  return aead;
}

Aes128Gcm::~Aes128Gcm() {
  secure_zero(&round_keys_, sizeof round_keys_);
  secure_zero(&ghash_key_, sizeof ghash_key_);
}

void Aes128Gcm::crypt(ByteView nonce, ByteView in, uint8_t* out, ByteView aad, uint8_t tag[16],
                      bool sealing) const {
  // Counter blocks J0, J0 + 1, ...: E(J0) masks the tag, the rest is the key stream.
  alignas(32) uint8_t stream[kAesMaxBatchBytes];
  const std::size_t batch_blocks = detail::aes128_batch_blocks(), batch_bytes = 16 * batch_blocks;
  uint8_t tag_mask[16];
  uint32_t counter = 1;
  std::size_t done = 0;
  bool first = true;
  // An empty input still runs one batch, because the tag mask comes from its first block. With
  // 8-block batches 200 bytes take two: 112 bytes after the mask block, then 88.
  while (first || done < in.size()) {
    for (std::size_t b = 0; b < batch_blocks; ++b) {
      std::memcpy(stream + 16 * b, nonce.data(), 12);
      detail::store_be32(stream + 16 * b + 12, counter++);
    }
    detail::aes128_encrypt_batch(round_keys_, stream);
    std::size_t offset = 0;
    if (first) {
      std::memcpy(tag_mask, stream, 16);
      offset = 16;
      first = false;
    }
    std::size_t take = std::min(batch_bytes - offset, in.size() - done);
    xor_bytes(out + done, in.data() + done, stream + offset, take);
    done += take;
  }
  secure_zero(stream, sizeof stream);

  detail::Ghash ghash(ghash_key_);
  ghash.absorb(aad);
  // The tag covers the ciphertext, which is the output when sealing and the input when opening.
  ghash.absorb(sealing ? ByteView(out, in.size()) : in);
  ghash.finish(aad.size(), in.size(), tag);
  for (int i = 0; i < 16; ++i) tag[i] ^= tag_mask[i];
  secure_zero(tag_mask, sizeof tag_mask);
}

Result<Bytes> Aes128Gcm::seal(ByteView nonce, ByteView aad, ByteView plaintext) const {
  if (nonce.size() != kGcmNonceSize) return core_failure("AES-GCM nonces must be 12 bytes");
  if (uint64_t(plaintext.size()) > kMaxMessage) return core_failure("message too long for AES-GCM");
  Bytes out(plaintext.size() + kGcmTagSize);
  crypt(nonce, plaintext, out.data(), aad, out.data() + plaintext.size(), true);
  return out;
}

Result<Bytes> Aes128Gcm::open(ByteView nonce, ByteView aad, ByteView ciphertext) const {
  if (nonce.size() != kGcmNonceSize) return core_failure("AES-GCM nonces must be 12 bytes");
  // The minimum is tested first, as the subtraction would wrap round on a shorter input.
  if (ciphertext.size() < kGcmTagSize || uint64_t(ciphertext.size() - kGcmTagSize) > kMaxMessage) {
    return unreadable_message();
  }
  std::size_t length = ciphertext.size() - kGcmTagSize;
  Bytes out(length);
  uint8_t tag[16];
  crypt(nonce, ciphertext.first(length), out.data(), aad, tag, false);
  // The text is already decrypted at this point, so it is wiped before the error returns; callers
  // get no unauthenticated bytes.
  if (!constant_time_equal({tag, 16}, ciphertext.subspan(length))) {
    secure_zero(out.data(), out.size());
    return unreadable_message();
  }
  return out;
}

Result<Bytes> aes128gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  TRY_ASSIGN(Aes128Gcm aead, Aes128Gcm::create(key));
  return aead.seal(nonce, aad, plaintext);
}

Result<Bytes> aes128gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
  TRY_ASSIGN(Aes128Gcm aead, Aes128Gcm::create(key));
  return aead.open(nonce, aad, ciphertext);
}

}  // namespace nalvek::crypto
