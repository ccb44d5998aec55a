/*
 * Derives keys in two steps: one HMAC condenses input material into a pseudorandom key, and a
 * chain of HMAC blocks stretches such a key to the requested length.
 */
#include "crypto/hkdf.h"

#include <algorithm>

#include "crypto/hmac.h"

namespace nalvek::crypto {

SecretBytes hkdf_extract(ByteView salt, ByteView ikm) {
  Digest32 prk = hmac_sha256(salt, ikm);  // an empty HMAC key equals 32 zero bytes
  SecretBytes out(prk);
  secure_zero(prk.data(), prk.size());
  return out;
}

Result<SecretBytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length) {
  if (length > 255 * kHkdfHashSize) return core_failure("HKDF output length too large");
  SecretBytes out(length);
  Digest32 block{};
  std::size_t done = 0;
  // The length limit ensures that no block is computed with a wrapped counter. For 42 bytes, the
  // first round copies 32 and the second 10.
  for (uint8_t counter = 1; done < length; ++counter) {
    HmacSha256 mac(prk);
    if (counter > 1) mac.update(block);
    mac.update(info);
    mac.update({&counter, 1});
    block = mac.finish();
    std::size_t take = std::min(kHkdfHashSize, length - done);
    std::copy_n(block.begin(), take, out.data() + done);
    done += take;
  }
  secure_zero(block.data(), block.size());
  return out;
}

}  // namespace nalvek::crypto
