/*
 * Converts field elements to and from bytes, and inverts, tests and compares them on top of the
 * limb arithmetic. The conversions exist once per limb form; the powers and tests are shared by
 * both. One value can have several limb forms, so the tests go through the fully reduced bytes.
 */
#include "crypto/field25519.h"

#include "crypto/bytes.h"
#include "crypto/endian.h"

namespace nalvek::crypto::detail {
namespace {

Fe sq_n(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = fe_sq(a);
  return a;
}

// a^(2^250 - 1) and a^11, shared by inversion and the square-root power.
void pow_chain(const Fe& a, Fe& z11, Fe& z250) {
  // The exponents run 2, then 2 * 4 + 1 = 9, 9 + 2 = 11 and 11 * 2 + 9 = 31.
  Fe z2 = fe_sq(a);
  Fe z9 = fe_mul(sq_n(z2, 2), a);
  z11 = fe_mul(z9, z2);
  Fe z5 = fe_mul(fe_sq(z11), z9);            // 2^5 - 1
  // Squaring n times shifts the exponent left by n bits, so a run of ones is joined to another: 31
  // * 32 + 31 = 1023.
  Fe z10 = fe_mul(sq_n(z5, 5), z5);          // 2^10 - 1
  Fe z20 = fe_mul(sq_n(z10, 10), z10);       // 2^20 - 1
  Fe z40 = fe_mul(sq_n(z20, 20), z20);       // 2^40 - 1
  Fe z50 = fe_mul(sq_n(z40, 10), z10);       // 2^50 - 1
  Fe z100 = fe_mul(sq_n(z50, 50), z50);      // 2^100 - 1
  Fe z200 = fe_mul(sq_n(z100, 100), z100);   // 2^200 - 1
  z250 = fe_mul(sq_n(z200, 50), z50);        // 2^250 - 1
}

}  // namespace

#if NALVEK_HAS_WIDE_MULTIPLY
Fe fe_from_bytes(const uint8_t in[32]) {
  uint64_t w0 = load_le64(in), w1 = load_le64(in + 8), w2 = load_le64(in + 16), w3 = load_le64(in + 24);
  Fe f;
  f.v[0] = w0 & kMask51;
  // Limb 1 starts at bit 51: 13 bits come from the top of w0 and 38 from w1.
  f.v[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
  f.v[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
  f.v[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
  f.v[4] = (w3 >> 12) & kMask51;
  return f;
}

void fe_to_bytes(uint8_t out[32], const Fe& a) {
  Fe f = fe_carry(fe_carry(a));
  // f < 2^255 + small; subtract p when f >= p: q is 1 exactly then.
  uint64_t q = (f.v[0] + 19) >> 51;
  q = (f.v[1] + q) >> 51;
  q = (f.v[2] + q) >> 51;
  q = (f.v[3] + q) >> 51;
  q = (f.v[4] + q) >> 51;
  // Adding 19 and dropping bit 255 at the end subtracts p: f = p becomes 2^255, which leaves zero.
  f.v[0] += 19 * q;
  uint64_t c;
  c = f.v[0] >> 51; f.v[0] &= kMask51; f.v[1] += c;
  c = f.v[1] >> 51; f.v[1] &= kMask51; f.v[2] += c;
  c = f.v[2] >> 51; f.v[2] &= kMask51; f.v[3] += c;
  c = f.v[3] >> 51; f.v[3] &= kMask51; f.v[4] += c;
  f.v[4] &= kMask51;
  store_le64(out, f.v[0] | (f.v[1] << 51));
  store_le64(out + 8, (f.v[1] >> 13) | (f.v[2] << 38));
  store_le64(out + 16, (f.v[2] >> 26) | (f.v[3] << 25));
  store_le64(out + 24, (f.v[3] >> 39) | (f.v[4] << 12));
}

#else
namespace {

// Bit offsets and widths of the ten limbs.
constexpr int kOffset[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
constexpr int width(int i) { return i % 2 == 0 ? 26 : 25; }

}  // namespace

Fe fe_from_bytes(const uint8_t in[32]) {
  // The last limb starts in byte 28 and is loaded as 8 bytes, up to byte 35, hence the zero
  // padding past 32.
  uint8_t padded[40] = {};
  for (int i = 0; i < 32; ++i) padded[i] = in[i];
  Fe f;
  for (int i = 0; i < 10; ++i) {
    uint64_t bits = load_le64(padded + kOffset[i] / 8) >> (kOffset[i] % 8);
    f.v[i] = int32_t(bits & ((uint64_t(1) << width(i)) - 1));
  }
  return f;
}

void fe_to_bytes(uint8_t out[32], const Fe& a) {
  Fe f = fe_carry(a);
  int32_t* h = f.v;
  // h < 2^255 + small; subtract p when h >= p: q is 1 exactly then.
  int32_t q = (19 * h[9] + (int32_t(1) << 24)) >> 25;
  for (int i = 0; i < 10; ++i) q = (h[i] + q) >> width(i);
  h[0] += 19 * q;
  for (int i = 0; i < 9; ++i) {
    // The shift rounds down, so a negative limb borrows from the next: -1 in 26 bits gives carry
    // -1 and limb 2^26 - 1.
    int32_t carry = h[i] >> width(i);
    h[i + 1] += carry;
    h[i] -= carry * (int32_t(1) << width(i));
  }
  h[9] &= (int32_t(1) << 25) - 1;
  uint64_t w[4] = {};
  for (int i = 0; i < 10; ++i) {
    int word = kOffset[i] / 64, shift = kOffset[i] % 64;
    uint64_t limb = uint32_t(h[i]);
    w[word] |= limb << shift;
    // A limb may straddle two words: limb 2 covers bits 51 to 76, so its upper 13 bits go to word
    // 1.
    if (shift + width(i) > 64) w[word + 1] |= limb >> (64 - shift);
  }
  for (int i = 0; i < 4; ++i) store_le64(out + 8 * i, w[i]);
}
#endif

// Inversion by Fermat's little theorem, with a fixed sequence of operations; zero yields zero.
Fe fe_invert(const Fe& a) {
  Fe z11, z250;
  pow_chain(a, z11, z250);
  return fe_mul(sq_n(z250, 5), z11);  // a^(2^255 - 21) = a^(p - 2)
}

Fe fe_pow22523(const Fe& a) {
  Fe z11, z250;
  pow_chain(a, z11, z250);
  return fe_mul(sq_n(z250, 2), a);  // a^(2^252 - 3)
}

uint64_t fe_is_zero(const Fe& a) {
  uint8_t s[32];
  fe_to_bytes(s, a);
  uint64_t acc = 0;
  for (uint8_t b : s) acc |= b;
  return ((acc - 1) >> 63) & 1;  // acc < 256, so acc - 1 wraps only for zero
}

uint64_t fe_is_negative(const Fe& a) {
  uint8_t s[32];
  fe_to_bytes(s, a);
  return s[0] & 1;
}

uint64_t fe_equal(const Fe& a, const Fe& b) { return fe_is_zero(fe_sub(a, b)); }

}  // namespace nalvek::crypto::detail
