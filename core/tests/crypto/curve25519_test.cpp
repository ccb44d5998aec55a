/*
 * Runs X25519 and Ed25519 on published vectors, then on input they must refuse. The tables hold
 * hex strings: a known-answer test decodes them with hex, calls the primitive and turns the result
 * back with to_hex, so that a mismatch prints as readable text. x25519, the public-key functions
 * and ed25519_sign return a result that is tested with ok() or opened with value(), while
 * ed25519_verify answers with a plain bool. The Ed25519 refusal tests start from a good signature
 * in kRfc8032 and spoil part of the input. They pick rows by index, so the order of that table
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/ed25519.h"
#include "crypto/x25519.h"
#include "hex.h"

namespace nalvek::crypto {
namespace {

using test::hex;
using test::to_hex;

// RFC 7748 §5.2.
TEST(X25519, Rfc7748Vectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // The inputs are not normalised. The first scalar starts with 0xa5 and ends with 0xc4, which
  // clamping turns into 0xa0 and 0x44, and the second u ends with 0x93, whose top bit has to be
  // masked to give 0x13. Code that skips either step misses the expected output.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    auto out = x25519(hex(c.scalar), hex(c.u));
    // ASSERT leaves the test on failure, so value() is not reached on a failed result.
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(to_hex(out.value()), c.out);
  }
}

// RFC 7748 §5.2: k = u = 9, then k <- X25519(k, u), u <- old k.
TEST(X25519, Rfc7748Iterated) {
  // Only the first byte is set, so both arrays hold the number 9 in little-endian form, which is
  // the u of the base point.
  Key32 k{9}, u{9};
  for (int i = 1; i <= 1000; ++i) {
    // The order of these three steps matters: next needs the old k and the old u, u then takes the
    // old k, and only after that may k be overwritten. Copying next into k first would make u
    // equal to the new k.
    const SecretBytes next = x25519(k, u).value();
    u = k;
    std::copy(next.view().begin(), next.view().end(), k.begin());
    if (i == 1) {
      EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  // Each output is the scalar of the next round, so an arithmetic slip in any of the 1000 rounds,
  // such as a carry that single vectors do not reach, carries through to this value.
  EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748 §6.1.
TEST(X25519, Rfc7748DiffieHellman) {
  Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  Key32 alice_public = x25519_public(alice).value(), bob_public = x25519_public(bob).value();
  EXPECT_EQ(to_hex(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Both orders of multiplication reach the same point, so each side gets the same secret from its
  // own private key and the other's public key. Comparing with a fixed string, not only with each
  // other, also catches an error that both sides share.
  EXPECT_EQ(to_hex(x25519(alice, bob_public).value()), shared);
  EXPECT_EQ(to_hex(x25519(bob, alice_public).value()), shared);
}

TEST(X25519, RejectsSmallOrderPointsAndWrongSizes) {
  // Clamping clears the low three bits (0x11 becomes 0x10), so the scalar is a multiple of 8. It
  // therefore takes each point of small order to the identity, and the all-zero output has to be
  // reported as a failure.
  Bytes scalar(32, 0x11);
  // u = 0 and u = 1 have small order; u = p (non-canonical zero) reduces to 0.
  const char* small_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
  };
  for (const char* u : small_order) {
    auto out = x25519(scalar, hex(u));
    // The streamed u names the entry that was wrongly accepted, since the loop gives no other
    // hint.
    EXPECT_FALSE(out.ok()) << u;
  }
  EXPECT_FALSE(x25519(Bytes(31), Bytes(32)).ok());
  EXPECT_FALSE(x25519(Bytes(32), Bytes(33)).ok());
  EXPECT_FALSE(x25519_public(Bytes(16)).ok());
}

// One signing vector, all in hex. The seed is the 32-byte private key, the message may be empty,
// and the signature is the 32 bytes of R followed by the 32 bytes of S.
struct SignCase {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 §7.1: TEST 1, 2, 3, 1024 and SHA(abc).
const SignCase kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
     "24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
     "eeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
     "8dc027beceea1ec40a"},
    {"f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1e355f6c505"
     "44e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d658675fc6ea534e0810a44"
     "32826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4feba"
     "15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9a39ce767967ed6"
     "28c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c"
     "83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba7"
     "0eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67"
     "bf2b13fd65f27088d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d908"
     "9beccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128bab27af87a71"
     "314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144d"
     "a2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb751fb73e666c6c655ade8297297d07ad1ba"
     "5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57"
     "fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34dff7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf"
     "5a7e08d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f727"
     "6cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e30"
     "8aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc"
     "5fb93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f1610e4eafe595"
     "f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380db2eaaa707b4c4185c32edd"
     "cdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30"
     "a6ac00a9704a188a03"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
     "0e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac1"
     "7ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032Vectors) {
  // The long message is pieced together from many adjacent literals. Its 2046 digits give 1023
  // bytes, so a digit lost while editing the table shows up here and not as a puzzling signature
  // mismatch.
  EXPECT_EQ(hex(kRfc8032[3].message).size(), 1023u);
  for (const auto& c : kRfc8032) {
    Bytes seed = hex(c.seed), message = hex(c.message);
    EXPECT_EQ(to_hex(ed25519_public(seed).value()), c.public_key);
    auto sig = ed25519_sign(seed, message);
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(to_hex(sig.value()), c.signature);
    // Verifies the signature from the table and not the one just made, so the verifier is tested
    // independently of the signer.
    EXPECT_TRUE(ed25519_verify(hex(c.public_key), message, hex(c.signature)));
    // Appending a zero byte changes a message of any length, including the empty one of the first
    // row, which has no bit to flip.
    Bytes other = message;
    other.push_back(0);
    EXPECT_FALSE(ed25519_verify(hex(c.public_key), other, hex(c.signature)));
  }
}

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
const char* kOrderL = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// Adds two 32-byte little-endian numbers (no overflow past 2^256 in these cases).
Bytes add_le(const Bytes& a, const Bytes& b) {
  Bytes out(32);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // The largest sum is 255 + 255 + 1 = 511, so the carry is 0 or 1. For the S of the first
    // vector the lowest bytes give 0x5f + 0xed = 0x14c: 0x4c is stored and 1 carried, and the next
    // byte is 0xb8 + 0xd3 + 1 = 0x18c.
    unsigned s = a[i] + b[i] + carry;
    out[i] = uint8_t(s);
    carry = s >> 8;
  }
  return out;
}

TEST(Ed25519, RejectsNonCanonicalS) {
  // The first row has an empty message, which is why {} is passed to the verifier below.
  const auto& c = kRfc8032[0];
  Bytes sig = hex(c.signature);
  Bytes s(sig.begin() + 32, sig.end());
  // L times the base point is the identity, so S + L satisfies the same verification equation as
  // S. Only an explicit check that S is below L can refuse it; without one, a second valid
  // signature could be made from the first. The top bytes give 0x0b + 0x10 = 0x1b, so the sum
  // still fits in 32 bytes.
  Bytes s_plus_l = add_le(s, hex(kOrderL));  // same residue, but not below L
  Bytes bad(sig.begin(), sig.begin() + 32);
  bad.insert(bad.end(), s_plus_l.begin(), s_plus_l.end());
  EXPECT_FALSE(ed25519_verify(hex(c.public_key), {}, bad));
  // S equal to L is the smallest value out of range, so this pins the comparison as strictly less
  // than.
  Bytes s_is_l(sig.begin(), sig.begin() + 32);
  Bytes l = hex(kOrderL);
  s_is_l.insert(s_is_l.end(), l.begin(), l.end());
  EXPECT_FALSE(ed25519_verify(hex(c.public_key), {}, s_is_l));
}

TEST(Ed25519, RejectsBadPointEncodings) {
  const auto& c = kRfc8032[0];
  Bytes sig = hex(c.signature);
  const char* bad_keys[] = {
      // y = p + 1 (a non-canonical encoding of y = 1)
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      // y = 1 with the sign bit set: x = 0 cannot be negative
      "0100000000000000000000000000000000000000000000000000000000000080",
      // y = 2: (y^2 - 1) / (d y^2 + 1) is not a square
      "0200000000000000000000000000000000000000000000000000000000000000",
      // y = 2^255 - 1 >= p
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* key : bad_keys) EXPECT_FALSE(ed25519_verify(hex(key), {}, sig)) << key;

  // R replaced by a non-canonical encoding of the same point never matches.
  Bytes r_noncanonical = sig;
  // In little-endian form p starts with 0xed, so 0xee here means p + 1, which reduces to y = 1.
  Bytes y1 = hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // Overwrites only the first 32 bytes, which are R. S and the total length of 64 stay as they
  // were.
  std::copy(y1.begin(), y1.end(), r_noncanonical.begin());
  EXPECT_FALSE(ed25519_verify(hex(c.public_key), {}, r_noncanonical));
}

TEST(Ed25519, RejectsWrongSizes) {
  const auto& c = kRfc8032[1];
  Bytes sig = hex(c.signature), key = hex(c.public_key), msg = hex(c.message);
  EXPECT_FALSE(ed25519_verify(ByteView(key).first(31), msg, sig));
  EXPECT_FALSE(ed25519_verify(key, msg, ByteView(sig).first(63)));
  // The first 64 bytes are still a valid signature, so a verifier that ignored the extra byte
  // would accept this.
  Bytes long_sig = sig;
  long_sig.push_back(0);
  EXPECT_FALSE(ed25519_verify(key, msg, long_sig));
  // A seed is exactly 32 bytes. The 64-byte form that joins seed and public key, used by some
  // other libraries, is not accepted.
  EXPECT_FALSE(ed25519_sign(Bytes(64), msg).ok());
  EXPECT_FALSE(ed25519_public(Bytes(31)).ok());
}

}  // namespace
}  // namespace nalvek::crypto
