/*
 * Derives Ed25519 public keys and makes and checks signatures. A seed is hashed into a clamped
 * scalar and a nonce prefix; scalars become signed radix-16 digits, and each digit picks a
 * multiple of a point by a full table scan. The running point stays in extended coordinates while
 * the point added to it is in cached form. The base-point table is built on first use and shared
 * by later calls.
 */
#include "crypto/ed25519.h"

#include <cstring>

#include "crypto/field25519.h"
#include "crypto/scalar25519.h"
#include "crypto/sha2.h"

namespace nalvek::crypto {
namespace {

using namespace detail;

constexpr uint8_t kD[32] = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                            0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                            0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};
constexpr uint8_t kD2[32] = {0x59, 0xf1, 0xb2, 0x26, 0x94, 0x9b, 0xd6, 0xeb, 0x56, 0xb1, 0x83,
                             0x82, 0x9a, 0x14, 0xe0, 0x00, 0x30, 0xd1, 0xf3, 0xee, 0xf2, 0x80,
                             0x8e, 0x19, 0xe7, 0xfc, 0xdf, 0x56, 0xdc, 0xd9, 0x06, 0x24};
constexpr uint8_t kSqrtM1[32] = {0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f,
                                 0xad, 0x06, 0x18, 0x43, 0x2f, 0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00,
                                 0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b};
// The base point's encoding: y = 4/5, x even.
constexpr uint8_t kBase[32] = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                               0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                               0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

// Extended twisted Edwards coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
  Fe x, y, z, t;
};

// A point prepared for addition: (Y+X, Y-X, 2Z, 2dT).
struct Cached {
  Fe ypx, ymx, z2, t2d;
};

Point identity() { return {fe_zero(), fe_one(), fe_one(), fe_zero()}; }
Cached cached_identity() { return {fe_one(), fe_one(), fe_add(fe_one(), fe_one()), fe_zero()}; }

Cached to_cached(const Point& p) {
  static const Fe d2 = fe_from_bytes(kD2);
  return {fe_add(p.y, p.x), fe_sub(p.y, p.x), fe_add(p.z, p.z), fe_mul(p.t, d2)};
}

// The formula is complete on this curve: it also holds when p equals q or either is the identity.
// The table builders double a point with it, and zero digits add the identity.
Point add(const Point& p, const Cached& q) {
  Fe a = fe_mul(fe_sub(p.y, p.x), q.ymx);
  Fe b = fe_mul(fe_add(p.y, p.x), q.ypx);
  Fe c = fe_mul(p.t, q.t2d);
  Fe d = fe_mul(p.z, q.z2);
  Fe e = fe_sub(b, a), f = fe_sub(d, c), g = fe_add(d, c), h = fe_add(b, a);
  return {fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

Point dbl(const Point& p) {
  Fe a = fe_sq(p.x);
  Fe b = fe_sq(p.y);
  Fe c = fe_sq(p.z);
  c = fe_add(c, c);
  Fe e = fe_sub(fe_sub(fe_sq(fe_add(p.x, p.y)), a), b);
  Fe g = fe_sub(b, a);
  Fe f = fe_sub(g, c);
  Fe h = fe_neg(fe_add(a, b));
  return {fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

void cmov(Cached& a, const Cached& b, uint64_t move) {
  fe_cmov(a.ypx, b.ypx, move);
  fe_cmov(a.ymx, b.ymx, move);
  fe_cmov(a.z2, b.z2, move);
  fe_cmov(a.t2d, b.t2d, move);
}

// Picks digit * table entry for digit in [-8, 8] by scanning all eight entries.
Cached select(const Cached table[8], int8_t digit) {
  uint64_t negative = uint64_t(uint8_t(digit)) >> 7;
  // Two's complement negation without a branch: for digit -3 the xor gives 2 and adding the sign
  // gives 3.
  uint64_t magnitude = uint64_t(digit) ^ (0 - negative);
  magnitude = (magnitude + negative) & 0xff;
  Cached r = cached_identity();
  // Equal values xor to 0, and only then does subtracting 1 wrap and set bit 63. Digit 0 matches
  // no j and keeps the identity.
  for (uint64_t j = 1; j <= 8; ++j) cmov(r, table[j - 1], ((magnitude ^ j) - 1) >> 63);
  // Negating a point flips X and T, which swaps Y+X with Y-X. This is computed for every digit, so
  // the work does not depend on the sign.
  Cached neg = {r.ymx, r.ypx, r.z2, fe_neg(r.t2d)};
  cmov(r, neg, negative);
  return r;
}

// Signed radix-16 digits of a 32-byte scalar below 2^255: 64 digits in [-8, 8].
void radix16(int8_t e[64], const uint8_t s[32]) {
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = int8_t(s[i] & 15);
    e[2 * i + 1] = int8_t(s[i] >> 4);
  }
  int8_t carry = 0;
  // Moves each digit from [0, 16] to [-8, 7]: 9 becomes -7 with a carry of 1, since 9 = 16 - 7,
  // while 7 stays.
  for (int i = 0; i < 63; ++i) {
    e[i] = int8_t(e[i] + carry);
    carry = int8_t((e[i] + 8) >> 4);
    e[i] = int8_t(e[i] - carry * 16);
  }
  // The top nibble is at most 7 for a scalar below 2^255, so with the carry it reaches at most 8,
  // the last table entry.
  e[63] = int8_t(e[63] + carry);
}

// RFC 8032 §5.1.3; rejects y >= p, a non-square x^2 and the encoding of x = 0 with the sign set.
bool decode(Point& out, const uint8_t in[32]) {
  uint8_t y_bytes[32];
  std::memcpy(y_bytes, in, 32);
  y_bytes[31] &= 0x7f;
  uint64_t sign = in[31] >> 7;
  Fe y = fe_from_bytes(y_bytes);
  uint8_t canonical[32];
  fe_to_bytes(canonical, y);
  if (std::memcmp(canonical, y_bytes, 32) != 0) return false;

  static const Fe d = fe_from_bytes(kD);
  Fe y2 = fe_sq(y);
  Fe u = fe_sub(y2, fe_one());
  Fe v = fe_add(fe_mul(y2, d), fe_one());
  Fe v3 = fe_mul(fe_sq(v), v);
  Fe uv3 = fe_mul(u, v3);
  // The curve equation gives x^2 = u / v. The candidate root u v^3 (u v^7)^((p-5)/8) merges the
  // division and the square root into one power.
  Fe x = fe_mul(uv3, fe_pow22523(fe_mul(uv3, fe_mul(v3, v))));
  Fe vx2 = fe_mul(v, fe_sq(x));
  // v x^2 is u when x is a root, -u when x is off by a factor sqrt(-1), and something else when u
  // / v has no root.
  if (!fe_equal(vx2, u)) {
    if (!fe_equal(vx2, fe_neg(u))) return false;
    x = fe_mul(x, fe_from_bytes(kSqrtM1));
  }
  if (fe_is_zero(x) && sign) return false;
  // The roots x and p - x differ in parity because p is odd, so the sign bit picks one.
  if (fe_is_negative(x) != sign) x = fe_neg(x);
  out = {x, y, fe_one(), fe_mul(x, y)};
  return true;
}

// table[i][j] = (j + 1) * 256^i * B, built once.
struct BaseTable {
  Cached entry[32][8];
};

const BaseTable& base_table() {
  static const BaseTable table = [] {
    BaseTable t;
    Point p;
    decode(p, kBase);
    for (int i = 0; i < 32; ++i) {
      Cached c = to_cached(p);
      Point multiple = p;
      t.entry[i][0] = c;
      for (int j = 1; j < 8; ++j) {
        multiple = add(multiple, c);
        t.entry[i][j] = to_cached(multiple);
      }
      for (int k = 0; k < 8; ++k) p = dbl(p);
    }
    return t;
  }();
  return table;
}

// [s]B in constant time, s below 2^255.
Point scalarmult_base(const uint8_t s[32]) {
  int8_t e[64];
  radix16(e, s);
  const BaseTable& table = base_table();
  Point r = identity();
  // Digit i weighs 16^i. Odd digits are summed first, and the four doublings below supply their
  // missing factor of 16: e[3] weighs 16 * 256, so it uses row 1.
  for (int i = 1; i < 64; i += 2) r = add(r, select(table.entry[i / 2], e[i]));
  for (int k = 0; k < 4; ++k) r = dbl(r);
  for (int i = 0; i < 64; i += 2) r = add(r, select(table.entry[i / 2], e[i]));
  secure_zero(e, sizeof e);
  return r;
}

// [s]P in constant time, s below 2^255.
Point scalarmult(const uint8_t s[32], const Point& p) {
  int8_t e[64];
  radix16(e, s);
  Cached table[8];
  Point multiple = p;
  table[0] = to_cached(p);
  for (int j = 1; j < 8; ++j) {
    multiple = add(multiple, table[0]);
    table[j] = to_cached(multiple);
  }
  Point r = identity();
  for (int i = 63; i >= 0; --i) {
    for (int k = 0; k < 4; ++k) r = dbl(r);
    r = add(r, select(table, e[i]));
  }
  secure_zero(e, sizeof e);
  return r;
}

void encode(uint8_t out[32], const Point& p) {
  Fe zi = fe_invert(p.z);
  Fe x = fe_mul(p.x, zi);
  fe_to_bytes(out, fe_mul(p.y, zi));
  // The reduced y is below 2^255, which leaves the top bit free for the parity of x.
  out[31] |= uint8_t(fe_is_negative(x) << 7);
}

struct Expanded {
  uint8_t scalar[32];
  uint8_t prefix[32];
  ~Expanded() { secure_zero(this, sizeof *this); }
};

void expand(Expanded& out, const uint8_t seed[32]) {
  Digest64 h = sha512({seed, 32});
  std::memcpy(out.scalar, h.data(), 32);
  std::memcpy(out.prefix, h.data() + 32, 32);
  // Clamping makes the scalar a multiple of 8 with bit 254 set and bit 255 clear, which keeps it
  // below 2^255 as radix16 requires.
  out.scalar[0] &= 248;
  out.scalar[31] &= 127;
  out.scalar[31] |= 64;
  secure_zero(h.data(), h.size());
}

// k = SHA-512(R || A || message) mod L; signer and verifier must hash in this same order.
void challenge(uint8_t k[32], const uint8_t r[32], const uint8_t a[32], ByteView message) {
  Sha512 hash;
  hash.update({r, 32});
  hash.update({a, 32});
  hash.update(message);
  Digest64 h = hash.finish();
  sc_reduce64(k, h.data());
}

}  // namespace

Result<Key32> ed25519_public(ByteView seed) {
  if (seed.size() != kEd25519SeedSize) return core_failure("Ed25519 seeds must be 32 bytes");
  Expanded key;
  expand(key, seed.data());
  Key32 out;
  encode(out.data(), scalarmult_base(key.scalar));
  return out;
}

Result<Signature64> ed25519_sign(ByteView seed, ByteView message) {
  if (seed.size() != kEd25519SeedSize) return core_failure("Ed25519 seeds must be 32 bytes");
  Expanded key;
  expand(key, seed.data());
  uint8_t public_key[32];
  encode(public_key, scalarmult_base(key.scalar));

  // The nonce depends only on the seed and message, so signing needs no random source. It must
  // stay secret: S = r + k * scalar would give away the scalar to anyone who knew r.
  Sha512 nonce_hash;
  nonce_hash.update({key.prefix, 32});
  nonce_hash.update(message);
  Digest64 nonce_wide = nonce_hash.finish();
  uint8_t r[32];
  sc_reduce64(r, nonce_wide.data());
  secure_zero(nonce_wide.data(), nonce_wide.size());

  Signature64 sig;
  encode(sig.data(), scalarmult_base(r));
  uint8_t k[32];
  // R must already be in sig, as it is hashed into the challenge.
  challenge(k, sig.data(), public_key, message);
  sc_muladd(sig.data() + 32, k, key.scalar, r);
  secure_zero(r, sizeof r);
  return sig;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  const uint8_t* s = signature.data() + 32;
  if (!sc_is_canonical(s)) return false;
  Point a;
  if (!decode(a, public_key.data())) return false;
  uint8_t k[32];
  challenge(k, signature.data(), public_key.data(), message);
  // R' = [S]B - [k]A; the signature holds when R' encodes to exactly R.
  Point minus_a = {fe_neg(a.x), a.y, a.z, fe_neg(a.t)};
  Point check = add(scalarmult_base(s), to_cached(scalarmult(k, minus_a)));
  uint8_t encoded[32];
  encode(encoded, check);
  // R is compared as bytes and never decoded, so a non-canonical R cannot match.
  return std::memcmp(encoded, signature.data(), 32) == 0;
}

}  // namespace nalvek::crypto
