/*
 * One Montgomery ladder yields both shared secrets, from a peer's point, and public keys, from the
 * base point. Both entry points check lengths first, because ladder reads 32 bytes through each
 * pointer.
 */
#include "crypto/x25519.h"

#include <cstring>

#include "crypto/field25519.h"

namespace nalvek::crypto {
namespace {

using namespace detail;

constexpr uint8_t kBasePoint[32] = {9};

// RFC 7748 §5: Montgomery ladder over the u-coordinate with constant-time swaps.
void ladder(const uint8_t scalar_in[32], const uint8_t point[32], uint8_t out[32]) {
  uint8_t k[32];
  std::memcpy(k, scalar_in, 32);
  // Clamping makes the scalar a multiple of 8, which cancels small-order components, and sets bit
  // 254 as its fixed top bit.
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;

  Fe x1 = fe_from_bytes(point);
  Fe x2 = fe_one(), z2 = fe_zero(), x3 = x1, z3 = fe_one();
  uint64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
    // The points are swapped only when this bit differs from the previous one; the swap after the
    // loop settles the last bit.
    swap ^= bit;
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    swap = bit;

    Fe a = fe_add(x2, z2), aa = fe_sq(a);
    Fe b = fe_sub(x2, z2), bb = fe_sq(b);
    Fe e = fe_sub(aa, bb);
    Fe c = fe_add(x3, z3), d = fe_sub(x3, z3);
    Fe da = fe_mul(d, a), cb = fe_mul(c, b);
    x3 = fe_sq(fe_add(da, cb));
    z3 = fe_mul(x1, fe_sq(fe_sub(da, cb)));
    x2 = fe_mul(aa, bb);
    z2 = fe_mul(e, fe_add(aa, fe_mul_small(e, 121665)));
  }
  fe_cswap(x2, x3, swap);
  fe_cswap(z2, z3, swap);

  // The ladder keeps u as the fraction x2/z2, so one inversion at the end is enough.
  fe_to_bytes(out, fe_mul(x2, fe_invert(z2)));
  secure_zero(k, sizeof k);
}

}  // namespace

Result<SecretBytes> x25519(ByteView scalar, ByteView point) {
  if (scalar.size() != kX25519KeySize || point.size() != kX25519KeySize) {
    return core_failure("X25519 keys must be 32 bytes");
  }
  SecretBytes shared(kX25519KeySize);
  ladder(scalar.data(), point.data(), shared.data());
  // Every byte is read, so timing does not show where a nonzero one sits.
  uint8_t acc = 0;
  for (uint8_t b : shared.view()) acc |= b;
  if (acc == 0) return core_failure("X25519 shared secret is zero");
  return shared;
}

Result<Key32> x25519_public(ByteView scalar) {
  if (scalar.size() != kX25519KeySize) return core_failure("X25519 keys must be 32 bytes");
  Key32 public_key;
  ladder(scalar.data(), kBasePoint, public_key.data());
  return public_key;
}

}  // namespace nalvek::crypto
