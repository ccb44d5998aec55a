/*
 * Checks HMAC-SHA-256 and HKDF against published vectors and at the edges of their input.
 * Functions build the case tables, since the rows hold byte vectors and not just literals. The
 * HKDF test follows the real chain: the key from hkdf_extract is compared and then handed to
 * hkdf_expand, so the second check rests on the first.
 */
#include <gtest/gtest.h>

#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "hex.h"

namespace nalvek::crypto {
namespace {

using test::hex;
using test::text_bytes;
using test::to_hex;

struct HmacCase {
  Bytes key;
  Bytes data;
  const char* tag;  // may be truncated (case 5)
};

// RFC 4231 test cases 1-7 (HMAC-SHA-256).
std::vector<HmacCase> rfc4231() {
  return {
      {Bytes(20, 0x0b), text_bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text_bytes("Jefe"), text_bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(20, 0x0c), text_bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {Bytes(131, 0xaa), text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       text_bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
                  "needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
}

TEST(HmacSha256, Rfc4231) {
  for (const auto& c : rfc4231()) {
    // Cuts our tag to the length of the expected one. Case 5 lists 32 digits, so only its first 16
    // bytes are compared; the others list all 64.
    std::string tag = to_hex(hmac_sha256(c.key, c.data));
    EXPECT_EQ(tag.substr(0, std::string(c.tag).size()), c.tag);
  }
}

TEST(HmacSha256, IncrementalMatchesOneShot) {
  Bytes key = text_bytes("key"), data(200, 0x42);
  HmacSha256 mac(key);
  // 63 bytes stop one short of the 64-byte block, so the second update, with 137 bytes, has to
  // complete a partly filled block before it goes on.
  mac.update(ByteView(data).first(63));
  mac.update(ByteView(data).subspan(63));
  EXPECT_EQ(mac.finish(), hmac_sha256(key, data));
}

// The prk is the expected result of the extract step, and okm that of the expand step with length
// in bytes.
struct HkdfCase {
  Bytes ikm, salt, info;
  std::size_t length;
  const char* prk;
  const char* okm;
};

// RFC 5869 appendix A.1-A.3 (SHA-256).
std::vector<HkdfCase> rfc5869() {
  Bytes ikm2, salt2, info2;
  // Builds three runs of 80 bytes: 00 to 4f, 60 to af and b0 to ff. The last ends at 0xb0 + 79 =
  // 0xff, so no value wraps.
  for (int i = 0; i < 80; ++i) {
    ikm2.push_back(uint8_t(i));
    salt2.push_back(uint8_t(0x60 + i));
    info2.push_back(uint8_t(0xb0 + i));
  }
  // The lengths are not multiples of 32, so the last block is cut: 42 is 32 + 10, and 82 is 32 +
  // 32 + 18. The last row has no salt, which HKDF treats as 32 zero bytes.
  return {
      {Bytes(22, 0x0b), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {ikm2, salt2, info2, 82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
       "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {Bytes(22, 0x0b), {}, {}, 42, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
}

TEST(Hkdf, Rfc5869) {
  for (const auto& c : rfc5869()) {
    SecretBytes prk = hkdf_extract(c.salt, c.ikm);
    EXPECT_EQ(to_hex(prk), c.prk);
    auto okm = hkdf_expand(prk, c.info, c.length);
    ASSERT_TRUE(okm.ok());
    EXPECT_EQ(to_hex(okm.value()), c.okm);
  }
}

TEST(Hkdf, ExpandLengthLimit) {
  SecretBytes prk(32);
  EXPECT_TRUE(hkdf_expand(prk, {}, 255 * 32).ok());
  EXPECT_EQ(hkdf_expand(prk, {}, 255 * 32).value().size(), 255u * 32);
  // One byte more would need block number 256, which does not fit the one-byte counter, so the
  // call has to fail and not wrap.
  auto too_long = hkdf_expand(prk, {}, 255 * 32 + 1);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().kind, ErrorKind::CoreFailure);
  // A length of zero is valid and gives an empty result, not an error.
  EXPECT_TRUE(hkdf_expand(prk, {}, 0).value().empty());
}

}  // namespace
}  // namespace nalvek::crypto
