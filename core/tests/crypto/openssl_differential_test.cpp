// Our primitives against OpenSSL on many random inputs, including every length around the
// block boundaries and the failure cases.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <random>

#include "crypto/aes_gcm.h"
#include "crypto/ed25519.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto/sha2.h"
#include "crypto/x25519.h"
#include "hex.h"

namespace nalvek::crypto {
namespace {

// Supplies repeatable random input. GoogleTest builds a new fixture for each test, so each one
// starts from the same seed and its inputs do not depend on which tests ran before. Adding a draw
// inside a test changes all the inputs after it in that test.
class Differential : public ::testing::Test {
 protected:
  Bytes random(std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = uint8_t(rng_());
    return out;
  }
  // Gives 0 to n - 1. n must not be zero, since the remainder would then be undefined.
  std::size_t below(std::size_t n) { return std::size_t(rng_() % n); }
  std::mt19937_64 rng_{20260101};
};

Bytes openssl_digest(const EVP_MD* md, ByteView data) {
  Bytes out(EVP_MD_size(md));
  unsigned int len = 0;
  // EXPECT is used here because ASSERT returns without a value and so cannot stand in a function
  // that returns one.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
  return out;
}

TEST_F(Differential, Sha2AllLengths) {
  // Going through each length meets all the padding cases. SHA-256 needs an extra block from 56
  // bytes past a block boundary and SHA-512 from 112, and 1100 bytes cover 17 and 8 full blocks.
  for (std::size_t n = 0; n <= 1100; ++n) {
    Bytes data = random(n);
    Digest32 ours256 = sha256(data);
    Digest64 ours512 = sha512(data);
    ASSERT_EQ(Bytes(ours256.begin(), ours256.end()), openssl_digest(EVP_sha256(), data)) << n;
    ASSERT_EQ(Bytes(ours512.begin(), ours512.end()), openssl_digest(EVP_sha512(), data)) << n;
  }
}

TEST_F(Differential, Sha2RandomSplits) {
  for (int round = 0; round < 200; ++round) {
    Bytes data = random(below(3000));
    Sha256 a;
    Sha512 b;
    std::size_t at = 0;
    while (at < data.size()) {
      // The cap keeps the last piece inside the data. A draw of 0 gives an empty update, which
      // must leave the hash unchanged; the loop then simply draws again.
      std::size_t take = std::min(data.size() - at, below(200));
      a.update(ByteView(data).subspan(at, take));
      b.update(ByteView(data).subspan(at, take));
      at += take;
    }
    // With empty data the loop does not run, so finish is also tested without any update.
    Digest32 da = a.finish();
    Digest64 db = b.finish();
    ASSERT_EQ(Bytes(da.begin(), da.end()), openssl_digest(EVP_sha256(), data));
    ASSERT_EQ(Bytes(db.begin(), db.end()), openssl_digest(EVP_sha512(), data));
  }
}

TEST_F(Differential, HmacSha256) {
  for (int round = 0; round < 500; ++round) {
    // Keys run from 0 to 199 bytes, on both sides of the 64-byte block above which HMAC hashes the
    // key first.
    Bytes key = random(below(200)), data = random(below(1100));
    uint8_t expected[32];
    unsigned int len = 0;
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), expected, &len), nullptr);
    Digest32 ours = hmac_sha256(key, data);
    ASSERT_EQ(Bytes(ours.begin(), ours.end()), Bytes(expected, expected + 32));
  }
}

// Runs extract and expand in one derivation, the default mode of OpenSSL's HKDF, while our side
// does them as two calls.
Bytes openssl_hkdf(ByteView salt, ByteView ikm, ByteView info, std::size_t length) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  Bytes out(length);
  std::size_t out_len = length;
  // The && chain keeps the order OpenSSL needs, with init first and derive last, and stops at the
  // first failure, including a null ctx. An empty salt is left out, which does not change the
  // result, because HKDF replaces a missing salt with zeros.
  bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
            (salt.empty() || EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), int(salt.size())) == 1) &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), int(ikm.size())) == 1 &&
            (info.empty() || EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), int(info.size())) == 1) &&
            EVP_PKEY_derive(ctx, out.data(), &out_len) == 1;
  EVP_PKEY_CTX_free(ctx);
  EXPECT_TRUE(ok);
  return out;
}

TEST_F(Differential, Hkdf) {
  for (int round = 0; round < 300; ++round) {
    Bytes salt = random(below(100)), ikm = random(1 + below(100)), info = random(below(200));
    // Covers 1 to 8160 bytes, up to the limit of 255 blocks of 32.
    std::size_t length = 1 + below(255 * 32);
    SecretBytes prk = hkdf_extract(salt, ikm);
    auto okm = hkdf_expand(prk, info, length);
    ASSERT_TRUE(okm.ok());
    ASSERT_EQ(test::to_hex(okm.value()), test::to_hex(openssl_hkdf(salt, ikm, info, length)));
  }
}

// Returns the ciphertext followed by the 16-byte tag, the layout that the comparison with our seal
// relies on. The nonce must be 12 bytes, OpenSSL's default for GCM, as no other length is set.
Bytes openssl_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(plaintext.size() + 16);
  int len = 0;
  // An update with a null output feeds the aad and must come before the plaintext. GCM adds no
  // padding, so the final call writes nothing and the tag goes right behind the ciphertext; it can
  // only be fetched after that call.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), int(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(), int(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  return out;
}

// Needs at least the 16 tag bytes in sealed, or n would wrap around. The plaintext is written
// before the tag has been checked, so it means something only when the result is true.
bool openssl_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed, Bytes& plaintext) {
  std::size_t n = sealed.size() - 16;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  plaintext.assign(n, 0);
  Bytes tag(sealed.begin() + n, sealed.end());
  int len = 0;
  // The expected tag has to be set before the final call, which does the comparison. A mismatch
  // comes back as false and not as a test failure, leaving the verdict to the caller.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), int(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, plaintext.data(), &len, sealed.data(), int(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, plaintext.data() + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

TEST_F(Differential, Aes128GcmAllLengths) {
  for (std::size_t n = 0; n <= 1100; ++n) {
    // Every third length has no aad at all; the others draw 0 to 69 bytes, so the aad may end
    // inside a 16-byte block or on its edge.
    Bytes key = random(16), nonce = random(12), aad = random(n % 3 == 0 ? 0 : below(70)), plaintext = random(n);
    Bytes ours = aes128gcm_seal(key, nonce, aad, plaintext).value();
    ASSERT_EQ(test::to_hex(ours), test::to_hex(openssl_gcm_seal(key, nonce, aad, plaintext))) << n;
    Bytes back;
    // Opening our output with OpenSSL is the reverse of the next test, where our code opens what
    // OpenSSL sealed.
    ASSERT_TRUE(openssl_gcm_open(key, nonce, aad, ours, back)) << n;
    ASSERT_EQ(back, plaintext);
  }
}

TEST_F(Differential, Aes128GcmLongAadAndMessages) {
  for (int round = 0; round < 40; ++round) {
    // Up to 4999 bytes of aad and 69999 of plaintext take the block counter past 4096, far beyond
    // what the test of all lengths reaches.
    Bytes key = random(16), nonce = random(12), aad = random(below(5000)), plaintext = random(below(70000));
    Bytes theirs = openssl_gcm_seal(key, nonce, aad, plaintext);
    auto opened = aes128gcm_open(key, nonce, aad, theirs);
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(opened.value(), plaintext);
  }
}

TEST_F(Differential, Aes128GcmFailures) {
  for (int round = 0; round < 300; ++round) {
    Bytes key = random(16), nonce = random(12), aad = random(below(40)), plaintext = random(below(300));
    Bytes sealed = openssl_gcm_seal(key, nonce, aad, plaintext);
    Bytes flipped = sealed;
    // Flips one bit, in the ciphertext or in the tag. The tag alone is 16 bytes, so there is a
    // byte to pick even when the plaintext is empty.
    flipped[below(flipped.size())] ^= uint8_t(1u << below(8));
    EXPECT_FALSE(aes128gcm_open(key, nonce, aad, flipped).ok());
    Bytes other_key = key;
    // XOR with a nonzero constant is sure to change the byte, whereas a fresh random byte could
    // repeat the old one.
    other_key[below(16)] ^= 0x10;
    EXPECT_FALSE(aes128gcm_open(other_key, nonce, aad, sealed).ok());
    Bytes other_nonce = nonce;
    other_nonce[below(12)] ^= 0x02;
    EXPECT_FALSE(aes128gcm_open(key, other_nonce, aad, sealed).ok());
  }
}

// The caller owns the returned key and must release it with EVP_PKEY_free.
EVP_PKEY* raw_private(int type, ByteView key) {
  return EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size());
}

// Works for both key types used here, as X25519 and Ed25519 public keys are each 32 bytes.
Bytes raw_public(EVP_PKEY* pkey) {
  Bytes out(32);
  std::size_t len = 32;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, out.data(), &len), 1);
  return out;
}

TEST_F(Differential, X25519) {
  for (int round = 0; round < 300; ++round) {
    Bytes scalar = random(32), peer_scalar = random(32), u = random(32);
    EVP_PKEY* mine = raw_private(EVP_PKEY_X25519, scalar);
    EVP_PKEY* peer = raw_private(EVP_PKEY_X25519, peer_scalar);
    Key32 public_key = x25519_public(scalar).value();
    ASSERT_EQ(Bytes(public_key.begin(), public_key.end()), raw_public(mine));

    // A random u (top bit included, which both sides ignore) as the peer's key.
    EVP_PKEY* random_peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), u.size());
    // The context is tied to our private key; the peer can be set only after derive_init, and
    // derive comes last.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
    Bytes expected(32);
    std::size_t len = 32;
    ASSERT_EQ(EVP_PKEY_derive_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx, random_peer), 1);
    ASSERT_EQ(EVP_PKEY_derive(ctx, expected.data(), &len), 1);
    SecretBytes shared = x25519(scalar, u).value();
    ASSERT_EQ(shared, SecretBytes(expected));
    // The second check needs no OpenSSL secret: the two sides must meet at the same value when
    // each uses the other's public key. The peer's public key comes from OpenSSL and the other one
    // from our code.
    SecretBytes with_peer = x25519(scalar, raw_public(peer)).value();
    SecretBytes from_peer = x25519(peer_scalar, public_key).value();
    ASSERT_EQ(with_peer, from_peer);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(random_peer);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(mine);
  }
}

Bytes openssl_sign(EVP_PKEY* pkey, ByteView message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes sig(64);
  std::size_t len = 64;
  // The digest argument is null because Ed25519 fixes its own hash. It also needs the whole
  // message at once, hence the one-shot call in place of updates.
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()), 1);
  EVP_MD_CTX_free(ctx);
  return sig;
}

bool openssl_verify(ByteView public_key, ByteView message, ByteView sig) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  // A key that OpenSSL will not load counts as a refusal, so the result can be compared directly
  // with the bool of ed25519_verify.
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

TEST_F(Differential, Ed25519SignAndVerify) {
  for (int round = 0; round < 300; ++round) {
    Bytes seed = random(32), message = random(below(1100));
    EVP_PKEY* pkey = raw_private(EVP_PKEY_ED25519, seed);
    Bytes public_key = raw_public(pkey);
    Key32 ours_public = ed25519_public(seed).value();
    ASSERT_EQ(Bytes(ours_public.begin(), ours_public.end()), public_key);
    Signature64 ours = ed25519_sign(seed, message).value();
    // Ed25519 derives its nonce from the seed and the message, so signing is deterministic and the
    // two signatures must be equal byte for byte.
    ASSERT_EQ(Bytes(ours.begin(), ours.end()), openssl_sign(pkey, message));
    EXPECT_TRUE(ed25519_verify(public_key, message, ours));
    EVP_PKEY_free(pkey);

    // Any corruption: both must refuse, and agree.
    Bytes bad_sig(ours.begin(), ours.end());
    // The index may fall in R or in S, so over the rounds both halves get corrupted.
    bad_sig[below(64)] ^= uint8_t(1u << below(8));
    EXPECT_FALSE(ed25519_verify(public_key, message, bad_sig));
    EXPECT_FALSE(openssl_verify(public_key, message, bad_sig));
    Bytes bad_message = message;
    // An empty message first gets one byte, which keeps below from being called with 0. It then
    // ends up as the single byte 0x04, which still differs from the signed message.
    if (bad_message.empty()) bad_message.push_back(0);
    bad_message[below(bad_message.size())] ^= 0x04;
    EXPECT_FALSE(ed25519_verify(public_key, bad_message, ours));
    Bytes bad_key = public_key;
    bad_key[below(32)] ^= uint8_t(1u << below(8));
    // A flipped bit may leave a key that still decodes to a point or one that does not; the
    // verdict must be the same as OpenSSL's either way.
    EXPECT_EQ(ed25519_verify(bad_key, message, ours), openssl_verify(bad_key, message, ours));
    EXPECT_FALSE(ed25519_verify(bad_key, message, ours));
  }
}

TEST_F(Differential, Ed25519RandomGarbageAgrees) {
  for (int round = 0; round < 500; ++round) {
    Bytes key = random(32), sig = random(64), message = random(below(100));
    // Byte 63 is the top byte of the little-endian S. Left alone, a random S is below L only about
    // once in 16 tries, so most rounds would stop at the range check.
    if (round % 2) sig[63] &= 0x0f;  // S below 2^252 half the time, so decoding is reached
    // Only agreement is asserted here, not refusal, so a difference in how strictly the two sides
    // read odd input would show up.
    EXPECT_EQ(ed25519_verify(key, message, sig), openssl_verify(key, message, sig));
  }
}

}  // namespace
}  // namespace nalvek::crypto
