/*
 * Both hashes stream alike: update counts the bytes and passes them to absorb, which sends whole
 * blocks to compress and keeps the tail in buffer_. finish feeds the padding through update as
 * well, then writes the state words in big-endian order. It also clears the state, so one object
 * serves one message. sha256 and sha512 run the same sequence over data held in one piece.
 */
#include "crypto/sha2.h"

#include <algorithm>
#include <cstring>

#include "crypto/endian.h"
#include "crypto/sha256_rounds.h"

namespace nalvek::crypto {
namespace {

using detail::load_be32;
using detail::load_be64;
using detail::store_be32;
using detail::store_be64;

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// n must be 1 to 63, since a shift by 64 is undefined.
constexpr uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Shared buffering: feeds whole blocks to compress and keeps the remainder.
template <class Hash>
void absorb(Hash&& hash, uint8_t* buffer, std::size_t& buffered, std::size_t block_size, ByteView data) {
  if (data.empty()) return;  // an empty view may carry no pointer, which memcpy must not get
  const uint8_t* p = data.data();
  std::size_t n = data.size();
  // Buffered bytes come earlier in the message, so their block is completed first. With 64-byte
  // blocks, 50 bytes buffered and 100 new ones, 14 fill the block, 64 are hashed in place and 22
  // remain.
  if (buffered > 0) {
    std::size_t take = std::min(n, block_size - buffered);
    std::memcpy(buffer + buffered, p, take);
    buffered += take;
    p += take;
    n -= take;
    // Going on would set buffered to 0 below and lose the bytes just copied.
    if (buffered < block_size) return;
    hash(buffer);
    buffered = 0;
  }
  for (; n >= block_size; p += block_size, n -= block_size) hash(p);
  if (n > 0) std::memcpy(buffer, p, n);
  // Less than a block is ever left here, which the padding arithmetic in finish relies on.
  buffered = n;
}

}  // namespace

Sha256::Sha256() { std::memcpy(h_, detail::kSha256InitialState, sizeof h_); }

// Covers objects dropped without finish, and the message tail that finish leaves in buffer_.
Sha256::~Sha256() {
  secure_zero(h_, sizeof h_);
  secure_zero(buffer_, sizeof buffer_);
}

void Sha256::compress(const uint8_t* block) {
  detail::Word32 state[8];
  // Only the first 16 words are filled from the block; sha256_compress writes the other 48 in
  // place.
  detail::Word32 w[64];
  for (int i = 0; i < 8; ++i) state[i] = {h_[i]};
  for (int i = 0; i < 16; ++i) w[i] = {load_be32(block + 4 * i)};
  detail::sha256_compress(state, w);
  for (int i = 0; i < 8; ++i) h_[i] = state[i].v;
  secure_zero(w, sizeof w);
  secure_zero(state, sizeof state);
}

void Sha256::update(ByteView data) {
  total_ += data.size();
  absorb([this](const uint8_t* block) { compress(block); }, buffer_, buffered_, kBlockSize, data);
}

Digest32 Sha256::finish() {
  // Taken before the padding goes through update, which adds to total_.
  uint64_t bits = total_ * 8;
  // The longest padding is 64 bytes, when 56 are buffered, and the length takes 8 more.
  uint8_t pad[kBlockSize + 8] = {0x80};
  // Ends the padding 8 bytes short of a block boundary. With 3 bytes buffered it is 53 long,
  // making one block; with 60 it is 60 long, making two, because the length no longer fits the
  // first.
  std::size_t pad_len = (buffered_ < 56 ? 56 : 120) - buffered_;
  store_be64(pad + pad_len, bits);
  update({pad, pad_len + 8});
  Digest32 out;
  for (int i = 0; i < 8; ++i) store_be32(out.data() + 4 * i, h_[i]);
  secure_zero(h_, sizeof h_);
  return out;
}

Sha512::Sha512()
    : h_{0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
         0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179} {}

Sha512::~Sha512() {
  secure_zero(h_, sizeof h_);
  secure_zero(buffer_, sizeof buffer_);
}

void Sha512::compress(const uint8_t* block) {
  uint64_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = load_be64(block + 8 * i);
  for (int i = 16; i < 80; ++i) {
    uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
    uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int i = 0; i < 80; ++i) {
    // The term over e, f and g takes the bit of f where e is 1 and of g where it is 0. The one
    // over a, b and c in t2 is their bitwise majority.
    uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) + kK512[i] + w[i];
    uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The old state is added back, without which the rounds could be run in reverse from the result.
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
  secure_zero(w, sizeof w);
}

void Sha512::update(ByteView data) {
  total_ += data.size();
  absorb([this](const uint8_t* block) { compress(block); }, buffer_, buffered_, kBlockSize, data);
}

Digest64 Sha512::finish() {
  uint64_t bits = total_ * 8;
  uint8_t pad[kBlockSize + 16] = {0x80};
  // The length takes 16 bytes here. With 111 bytes buffered the padding is the single 0x80 byte;
  // with 112 it is 128 bytes and spills into a second block.
  std::size_t pad_len = (buffered_ < 112 ? 112 : 240) - buffered_;
  // The bit count is 128 bits wide: multiplying by 8 pushes the top three bits of total_ out of
  // bits, and they go here.
  store_be64(pad + pad_len, total_ >> 61);
  store_be64(pad + pad_len + 8, bits);
  update({pad, pad_len + 16});
  Digest64 out;
  for (int i = 0; i < 8; ++i) store_be64(out.data() + 8 * i, h_[i]);
  secure_zero(h_, sizeof h_);
  return out;
}

Digest32 sha256(ByteView data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

Digest64 sha512(ByteView data) {
  Sha512 hash;
  hash.update(data);
  return hash.finish();
}

}  // namespace nalvek::crypto
