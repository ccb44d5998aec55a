/*
 * Checks AES-128-GCM sealing and opening against fixed vectors, then checks that altered input and
 * wrong sizes are refused. The vector table also supplies the inputs of the tampering test and the
 * key of the reusable-key test, which pick entries by position, so reordering it changes what they
 * cover.
 */
#include <gtest/gtest.h>

#include "crypto/aes_gcm.h"
#include "hex.h"

namespace nalvek::crypto {
namespace {

using test::hex;
using test::to_hex;

// Hex strings except `name`. The tag is separate here, though the functions under test handle it
// joined to the end of the ciphertext.
struct GcmCase {
  const char* name;
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
};

// The AES-128 cases of the original GCM proposal (McGrew and Viega) with 96-bit IVs, and an AAD-only case from NIST CAVP.
const GcmCase kCases[] = {
    {"empty", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"one zero block", "00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"four blocks", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aed"
     "f5aa0de657ba637b391aafd255",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b"
     "396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"partial block with aad", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aed"
     "f5aa0de657ba637b39",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b"
     "396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"aad only", "77be63708971c4e240d1cb79e8d77feb", "e0e00f19fed7ba0136a797f3", "7a43ec1d9c0a5a78a0b16533a6213cab",
     "", "", "209fcc8d3675ed938e9c7166709dd946"},
};

TEST(Aes128Gcm, KnownAnswers) {
  for (const auto& c : kCases) {
    Bytes expected = hex(std::string(c.ciphertext) + c.tag);
    auto sealed = aes128gcm_seal(hex(c.key), hex(c.nonce), hex(c.aad), hex(c.plaintext));
    // ASSERT stops the test before value() is called on a failed result; the name tells which
    // vector failed.
    ASSERT_TRUE(sealed.ok()) << c.name;
    EXPECT_EQ(to_hex(sealed.value()), to_hex(expected)) << c.name;
    auto opened = aes128gcm_open(hex(c.key), hex(c.nonce), hex(c.aad), expected);
    ASSERT_TRUE(opened.ok()) << c.name;
    EXPECT_EQ(to_hex(opened.value()), c.plaintext) << c.name;
  }
}

TEST(Aes128Gcm, RejectsTampering) {
  // This entry has both associated data and a partial last block.
  const auto& c = kCases[3];
  Bytes sealed = hex(std::string(c.ciphertext) + c.tag);
  // The sealed input is 60 ciphertext bytes plus a 16-byte tag, so steps of 7 reach offsets 0 to
  // 56 in the ciphertext and 63 and 70 in the tag.
  for (std::size_t i = 0; i < sealed.size(); i += 7) {
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    auto opened = aes128gcm_open(hex(c.key), hex(c.nonce), hex(c.aad), bad);
    ASSERT_FALSE(opened.ok()) << i;
    EXPECT_EQ(opened.error().kind, ErrorKind::UnreadableMessage);
  }
  Bytes aad = hex(c.aad);
  aad.back() ^= 0x80;
  EXPECT_FALSE(aes128gcm_open(hex(c.key), hex(c.nonce), aad, sealed).ok());
  // Fifteen bytes cannot even hold the 16-byte tag.
  EXPECT_FALSE(aes128gcm_open(hex(c.key), hex(c.nonce), hex(c.aad), ByteView(sealed).first(15)).ok());
}

TEST(Aes128Gcm, RejectsWrongSizes) {
  Bytes key(16), nonce(12);
  EXPECT_FALSE(aes128gcm_seal(Bytes(15), nonce, {}, {}).ok());
  EXPECT_FALSE(aes128gcm_seal(Bytes(32), nonce, {}, {}).ok());
  EXPECT_FALSE(aes128gcm_seal(key, Bytes(16), {}, {}).ok());
  // Sixteen bytes is long enough to hold a tag, so the nonce length is what this call tests.
  EXPECT_FALSE(aes128gcm_open(key, Bytes(8), {}, Bytes(16)).ok());
}

TEST(Aes128Gcm, ReusableKeyMatchesOneShot) {
  Bytes key = hex(kCases[2].key), nonce = hex(kCases[2].nonce), message(100, 0x5a);
  auto aead = Aes128Gcm::create(key);
  ASSERT_TRUE(aead.ok());
  // Repeating the same nonce and message shows that one seal leaves nothing behind in the object
  // that alters the next. The 100 bytes make six full blocks and 4 bytes more.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(aead.value().seal(nonce, {}, message).value(), aes128gcm_seal(key, nonce, {}, message).value());
  }
}

}  // namespace
}  // namespace nalvek::crypto
