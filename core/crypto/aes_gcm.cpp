#include "crypto/aes_gcm.h"

#include <cstring>

#include "crypto/endian.h"

namespace nalvek::crypto {
namespace {

using detail::load_be64;
using detail::load_le64;
using detail::store_be32;
using detail::store_be64;
using detail::store_le64;

// ---- Bitsliced AES: four blocks at once in eight 64-bit words. ----
// Word b holds bit b of every byte, the byte at (row, column) of a block at bit
// 16 * row + 4 * block + column: moving between rows is then a 64-bit rotation.

void swapmove(uint64_t& a, uint64_t& b, uint64_t mask, int n) {
  uint64_t t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

// Exchanges the word index with the low three bits of the bit index (an involution).
void ortho(uint64_t q[8]) {
  constexpr uint64_t m1 = 0x5555555555555555, m2 = 0x3333333333333333, m4 = 0x0f0f0f0f0f0f0f0f;
  swapmove(q[0], q[1], m1, 1); swapmove(q[2], q[3], m1, 1);
  swapmove(q[4], q[5], m1, 1); swapmove(q[6], q[7], m1, 1);
  swapmove(q[0], q[2], m2, 2); swapmove(q[1], q[3], m2, 2);
  swapmove(q[4], q[6], m2, 2); swapmove(q[5], q[7], m2, 2);
  swapmove(q[0], q[4], m4, 4); swapmove(q[1], q[5], m4, 4);
  swapmove(q[2], q[6], m4, 4); swapmove(q[3], q[7], m4, 4);
}

// Transposes the 8x8 byte matrix held in eight words (word m, byte j <-> word j, byte m).
void transpose_bytes(uint64_t q[8]) {
  constexpr uint64_t m8 = 0x00ff00ff00ff00ff, m16 = 0x0000ffff0000ffff, m32 = 0x00000000ffffffff;
  swapmove(q[0], q[1], m8, 8); swapmove(q[2], q[3], m8, 8);
  swapmove(q[4], q[5], m8, 8); swapmove(q[6], q[7], m8, 8);
  swapmove(q[0], q[2], m16, 16); swapmove(q[1], q[3], m16, 16);
  swapmove(q[4], q[6], m16, 16); swapmove(q[5], q[7], m16, 16);
  swapmove(q[0], q[4], m32, 32); swapmove(q[1], q[5], m32, 32);
  swapmove(q[2], q[6], m32, 32); swapmove(q[3], q[7], m32, 32);
}

// Swaps rows and columns of a block held as four little-endian column words.
void transpose_block(uint32_t w[4]) {
  auto swapmove32 = [](uint32_t& a, uint32_t& b, uint32_t mask, int n) {
    uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
  };
  swapmove32(w[0], w[1], 0x00ff00ff, 8);
  swapmove32(w[2], w[3], 0x00ff00ff, 8);
  swapmove32(w[0], w[2], 0x0000ffff, 16);
  swapmove32(w[1], w[3], 0x0000ffff, 16);
}

// Word 2 * row + half holds that row of blocks 2 * half and 2 * half + 1; transpose_bytes and
// ortho then move bit b of the byte at sliced position p into bit p of word b.
void bitslice(uint64_t q[8], const uint8_t in[64]) {
  uint32_t rows[4][4];
  for (int block = 0; block < 4; ++block) {
    for (int c = 0; c < 4; ++c) rows[block][c] = detail::load_le32(in + 16 * block + 4 * c);
    transpose_block(rows[block]);
  }
  for (int r = 0; r < 4; ++r) {
    q[2 * r] = rows[0][r] | (uint64_t(rows[1][r]) << 32);
    q[2 * r + 1] = rows[2][r] | (uint64_t(rows[3][r]) << 32);
  }
  transpose_bytes(q);
  ortho(q);
}

void unbitslice(uint8_t out[64], uint64_t q[8]) {
  ortho(q);
  transpose_bytes(q);
  uint32_t rows[4][4];
  for (int r = 0; r < 4; ++r) {
    rows[0][r] = uint32_t(q[2 * r]);
    rows[1][r] = uint32_t(q[2 * r] >> 32);
    rows[2][r] = uint32_t(q[2 * r + 1]);
    rows[3][r] = uint32_t(q[2 * r + 1] >> 32);
  }
  for (int block = 0; block < 4; ++block) {
    transpose_block(rows[block]);
    for (int c = 0; c < 4; ++c) detail::store_le32(out + 16 * block + 4 * c, rows[block][c]);
  }
}

// The S-box as a Boyar-Peralta circuit (eprint 2009/191); x0 is the high bit.
void sub_bytes(uint64_t q[8]) {
  uint64_t x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

  uint64_t y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5;
  uint64_t t0 = x1 ^ x2, y1 = t0 ^ x7, y4 = y1 ^ x3, y12 = y13 ^ y14;
  uint64_t y2 = y1 ^ x0, y5 = y1 ^ x6, y3 = y5 ^ y8, t1 = x4 ^ y12;
  uint64_t y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7, y10 = y15 ^ t0;
  uint64_t y11 = y20 ^ y9, y7 = x7 ^ y11, y17 = y10 ^ y11, y19 = y10 ^ y8;
  uint64_t y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

  uint64_t t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7;
  uint64_t t6 = t5 ^ t2, t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7;
  uint64_t t10 = y2 & y7, t11 = t10 ^ t7, t12 = y9 & y11, t13 = y14 & y17;
  uint64_t t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12, t17 = t4 ^ t14;
  uint64_t t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16, t21 = t17 ^ y20;
  uint64_t t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;

  uint64_t t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27;
  uint64_t t29 = t28 ^ t22, t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30;
  uint64_t t33 = t32 ^ t24, t34 = t23 ^ t33, t35 = t27 ^ t33, t36 = t24 & t35;
  uint64_t t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38, t40 = t25 ^ t39;

  uint64_t t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37, t45 = t42 ^ t41;
  uint64_t z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16;
  uint64_t z4 = t40 & y1, z5 = t29 & y7, z6 = t42 & y11, z7 = t45 & y17;
  uint64_t z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3, z11 = t33 & y4;
  uint64_t z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9;
  uint64_t z16 = t45 & y14, z17 = t41 & y8;

  uint64_t t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10;
  uint64_t t50 = z2 ^ z12, t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3;
  uint64_t t54 = z6 ^ z7, t55 = z16 ^ z17, t56 = z12 ^ t48, t57 = t50 ^ t53;
  uint64_t t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57, t61 = z14 ^ t57;
  uint64_t t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62;
  uint64_t t66 = z1 ^ t63;
  uint64_t s0 = t59 ^ t63, s6 = t56 ^ ~t62, s7 = t48 ^ ~t60, t67 = t64 ^ t65;
  uint64_t s3 = t53 ^ t66, s4 = t51 ^ t66, s5 = t47 ^ t65, s1 = t64 ^ ~s3, s2 = t55 ^ ~t67;

  q[7] = s0; q[6] = s1; q[5] = s2; q[4] = s3; q[3] = s4; q[2] = s5; q[1] = s6; q[0] = s7;
}

constexpr uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Row r of each block rotates left by r columns: within its 16 bits, each block's nibble rotates.
void shift_rows(uint64_t q[8]) {
  for (int i = 0; i < 8; ++i) {
    uint64_t x = q[i];
    q[i] = (x & 0x000000000000ffff)
         | ((x >> 1) & 0x0000000077770000) | ((x << 3) & 0x0000000088880000)
         | ((x >> 2) & 0x0000333300000000) | ((x << 2) & 0x0000cccc00000000)
         | ((x >> 3) & 0x1111000000000000) | ((x << 1) & 0xeeee000000000000);
  }
}

// b = 2a + 3a' + a'' + a''' per column (a' is the byte one row down), with 2(a + a') computed
// bit plane by bit plane; rotating by 16 bits moves every byte up one row.
void mix_columns(uint64_t q[8]) {
  uint64_t r1[8], s[8];
  for (int i = 0; i < 8; ++i) {
    r1[i] = rotr64(q[i], 16);
    s[i] = q[i] ^ r1[i];
  }
  uint64_t twice[8] = {s[7], s[0] ^ s[7], s[1], s[2] ^ s[7], s[3] ^ s[7], s[4], s[5], s[6]};
  for (int i = 0; i < 8; ++i) q[i] = twice[i] ^ r1[i] ^ rotr64(s[i], 32);
}

void add_round_key(uint64_t q[8], const uint64_t* key) {
  for (int i = 0; i < 8; ++i) q[i] ^= key[i];
}

void encrypt4(const Aes128Gcm::Schedule& schedule, uint64_t q[8]) {
  add_round_key(q, schedule.data());
  for (int round = 1; round < 10; ++round) {
    sub_bytes(q);
    shift_rows(q);
    mix_columns(q);
    add_round_key(q, schedule.data() + 8 * round);
  }
  sub_bytes(q);
  shift_rows(q);
  add_round_key(q, schedule.data() + 80);
}

// Encrypts four 16-byte blocks in place.
void encrypt_blocks(const Aes128Gcm::Schedule& schedule, uint8_t blocks[64]) {
  uint64_t q[8];
  bitslice(q, blocks);
  encrypt4(schedule, q);
  unbitslice(blocks, q);
}

void expand_key(Aes128Gcm::Schedule& schedule, const uint8_t key[16]) {
  uint8_t w[176];
  std::memcpy(w, key, 16);
  uint8_t rcon = 1;
  for (int i = 16; i < 176; i += 4) {
    uint8_t t[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
    if (i % 16 == 0) {
      uint8_t box[64] = {t[1], t[2], t[3], t[0]};
      uint64_t q[8];
      bitslice(q, box);
      sub_bytes(q);
      unbitslice(box, q);
      t[0] = uint8_t(box[0] ^ rcon); t[1] = box[1]; t[2] = box[2]; t[3] = box[3];
      rcon = uint8_t((rcon << 1) ^ ((rcon >> 7) * 0x1b));
      secure_zero(box, sizeof box);
      secure_zero(q, sizeof q);
    }
    for (int k = 0; k < 4; ++k) w[i + k] = w[i - 16 + k] ^ t[k];
    secure_zero(t, sizeof t);
  }
  for (int round = 0; round < 11; ++round) {
    uint8_t copies[64];
    for (int b = 0; b < 4; ++b) std::memcpy(copies + 16 * b, w + 16 * round, 16);
    bitslice(schedule.data() + 8 * round, copies);
    secure_zero(copies, sizeof copies);
  }
  secure_zero(w, sizeof w);
}

// ---- GHASH with constant-time carry-less multiplication. ----

// Low 64 bits of the carry-less product: integer multiplication with three-bit holes keeps the
// carries out of the bits that are kept.
uint64_t bmul64(uint64_t x, uint64_t y) {
  constexpr uint64_t m0 = 0x1111111111111111, m1 = 0x2222222222222222, m2 = 0x4444444444444444,
                     m3 = 0x8888888888888888;
  uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

uint64_t rev64(uint64_t x) {
  x = ((x & 0x5555555555555555) << 1) | ((x >> 1) & 0x5555555555555555);
  x = ((x & 0x3333333333333333) << 2) | ((x >> 2) & 0x3333333333333333);
  x = ((x & 0x0f0f0f0f0f0f0f0f) << 4) | ((x >> 4) & 0x0f0f0f0f0f0f0f0f);
  x = ((x & 0x00ff00ff00ff00ff) << 8) | ((x >> 8) & 0x00ff00ff00ff00ff);
  x = ((x & 0x0000ffff0000ffff) << 16) | ((x >> 16) & 0x0000ffff0000ffff);
  return (x << 32) | (x >> 32);
}

// GHASH accumulator: y = (y ^ block) * H in GF(2^128), bit-reflected as GCM defines it.
struct Ghash {
  uint64_t h1, h0, h1r, h0r, h2, h2r;
  uint64_t y1 = 0, y0 = 0;

  Ghash(uint64_t hi, uint64_t lo)
      : h1(hi), h0(lo), h1r(rev64(hi)), h0r(rev64(lo)), h2(hi ^ lo), h2r(rev64(hi) ^ rev64(lo)) {}
  ~Ghash() { secure_zero(this, sizeof *this); }

  void block(const uint8_t in[16]) {
    y1 ^= load_be64(in);
    y0 ^= load_be64(in + 8);
    uint64_t y0r = rev64(y0), y1r = rev64(y1), y2 = y0 ^ y1, y2r = y0r ^ y1r;
    uint64_t z0 = bmul64(y0, h0), z1 = bmul64(y1, h1), z2 = bmul64(y2, h2);
    uint64_t z0h = bmul64(y0r, h0r), z1h = bmul64(y1r, h1r), z2h = bmul64(y2r, h2r);
    z2 ^= z0 ^ z1;
    z2h ^= z0h ^ z1h;
    z0h = rev64(z0h) >> 1;
    z1h = rev64(z1h) >> 1;
    z2h = rev64(z2h) >> 1;
    uint64_t v0 = z0, v1 = z0h ^ z2, v2 = z1 ^ z2h, v3 = z1h;
    v3 = (v3 << 1) | (v2 >> 63);
    v2 = (v2 << 1) | (v1 >> 63);
    v1 = (v1 << 1) | (v0 >> 63);
    v0 = v0 << 1;
    v2 ^= v0 ^ (v0 >> 1) ^ (v0 >> 2) ^ (v0 >> 7);
    v1 ^= (v0 << 63) ^ (v0 << 62) ^ (v0 << 57);
    v3 ^= v1 ^ (v1 >> 1) ^ (v1 >> 2) ^ (v1 >> 7);
    v2 ^= (v1 << 63) ^ (v1 << 62) ^ (v1 << 57);
    y0 = v2;
    y1 = v3;
  }

  // Whole blocks, then the zero-padded tail.
  void absorb(ByteView data) {
    std::size_t full = data.size() & ~std::size_t(15);
    for (std::size_t i = 0; i < full; i += 16) block(data.data() + i);
    if (full < data.size()) {
      uint8_t last[16] = {};
      std::memcpy(last, data.data() + full, data.size() - full);
      block(last);
    }
  }
};

// The most message bytes one nonce may cover: 2^32 - 2 counter blocks.
constexpr uint64_t kMaxMessage = (uint64_t(1) << 36) - 32;

}  // namespace

Result<Aes128Gcm> Aes128Gcm::create(ByteView key) {
  if (key.size() != kAes128KeySize) return core_failure("AES-128 keys must be 16 bytes");
  Aes128Gcm aead;
  expand_key(aead.schedule_, key.data());
  uint8_t zero_blocks[64] = {};
  encrypt_blocks(aead.schedule_, zero_blocks);
  aead.h_hi_ = load_be64(zero_blocks);
  aead.h_lo_ = load_be64(zero_blocks + 8);
  secure_zero(zero_blocks, sizeof zero_blocks);
  return aead;
}

Aes128Gcm::~Aes128Gcm() {
  secure_zero(schedule_.data(), sizeof schedule_);
  secure_zero(&h_hi_, sizeof h_hi_);
  secure_zero(&h_lo_, sizeof h_lo_);
}

void Aes128Gcm::crypt(ByteView nonce, ByteView in, uint8_t* out, ByteView aad, uint8_t tag[16],
                      bool sealing) const {
  // Counter blocks J0, J0 + 1, ...: E(J0) masks the tag, the rest is the key stream.
  uint8_t counters[64];
  uint8_t tag_mask[16];
  uint32_t counter = 1;
  std::size_t done = 0;
  bool first = true;
  while (first || done < in.size()) {
    for (int b = 0; b < 4; ++b) {
      std::memcpy(counters + 16 * b, nonce.data(), 12);
      store_be32(counters + 16 * b + 12, counter++);
    }
    encrypt_blocks(schedule_, counters);
    std::size_t offset = 0;
    if (first) {
      std::memcpy(tag_mask, counters, 16);
      offset = 16;
      first = false;
    }
    std::size_t take = std::min<std::size_t>(64 - offset, in.size() - done);
    std::size_t i = 0;
    for (; i + 8 <= take; i += 8) {
      store_le64(out + done + i, load_le64(in.data() + done + i) ^ load_le64(counters + offset + i));
    }
    for (; i < take; ++i) out[done + i] = in[done + i] ^ counters[offset + i];
    done += take;
  }
  secure_zero(counters, sizeof counters);

  Ghash ghash(h_hi_, h_lo_);
  ghash.absorb(aad);
  ghash.absorb(sealing ? ByteView(out, in.size()) : in);
  uint8_t lengths[16];
  store_be64(lengths, uint64_t(aad.size()) * 8);
  store_be64(lengths + 8, uint64_t(in.size()) * 8);
  ghash.block(lengths);
  store_be64(tag, ghash.y1);
  store_be64(tag + 8, ghash.y0);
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
  if (ciphertext.size() < kGcmTagSize || uint64_t(ciphertext.size() - kGcmTagSize) > kMaxMessage) {
    return unreadable_message();
  }
  std::size_t length = ciphertext.size() - kGcmTagSize;
  Bytes out(length);
  uint8_t tag[16];
  crypt(nonce, ciphertext.first(length), out.data(), aad, tag, false);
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
