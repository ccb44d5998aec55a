/*
 * Exercises HPKE base mode, from key derivation through sealing and opening to exported secrets.
 * The sender's setup yields enc and a context, and the recipient's setup rebuilds a matching
 * context from enc, its private key and the same info. Each context counts its own messages, so
 * the two must seal and open in the same order. The vector tests fix the key material to get known
 * output, while the single-shot test draws fresh keys and checks the round trip and its failures.
 */
#include <gtest/gtest.h>

#include "crypto/hpke.h"
#include "hex.h"

namespace nalvek::crypto::hpke {
namespace {

using test::hex;
using test::to_hex;

// RFC 9180 appendix A.1.1: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM, base mode.
constexpr const char* kInfo = "4f6465206f6e2061204772656369616e2055726e";
// The two kIkm strings are input for derive_key_pair and not private keys themselves; the private
// and public keys that must come out are kSkEm with kPkEm and kSkRm with kPkRm.
constexpr const char* kIkmE = "7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234";
constexpr const char* kPkEm = "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431";
constexpr const char* kSkEm = "52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736";
constexpr const char* kIkmR = "6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037";
constexpr const char* kPkRm = "3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d";
constexpr const char* kSkRm = "4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8";
constexpr const char* kPlaintext = "4265617574792069732074727574682c20747275746820626561757479";

// One message of the vector's context. The plaintext is kPlaintext for each row, so the
// ciphertexts differ only through the sequence number and the aad.
struct Encryption {
  uint64_t sequence;
  const char* aad;
  const char* ciphertext;
};

// Rows must stay in ascending order, because the test only moves the counter forward. The step
// from 255 to 256 makes the sequence number spill into a second byte, which a nonce built from the
// lowest byte alone would get wrong.
const Encryption kEncryptions[] = {
    {0, "436f756e742d30", "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac83d07bea87e13c512a"},
    {1, "436f756e742d31", "af2d7e9ac9ae7e270f46ba1f975be53c09f8d875bdc8535458c2494e8a6eab251c03d0c22a56b8ca42c2063b84"},
    {2, "436f756e742d32", "498dfcabd92e8acedc281e85af1cb4e3e31c7dc394a1ca20e173cb72516491588d96a19ad4a683518973dcc180"},
    {4, "436f756e742d34", "583bd32bc67a5994bb8ceaca813d369bca7b2a42408cddef5e22f880b631215a09fc0012bc69fccaa251c0246d"},
    {255, "436f756e742d323535",
     "7175db9717964058640a3a11fb9007941a5d1757fda1a6935c805c21af32505bf106deefec4a49ac38d71c9e0a"},
    {256, "436f756e742d323536",
     "957f9800542b0b8891badb026d79cc54597cb2d225b54c00c5238c25d05c30e3fbeda97d2e0e1aba483a2df9f2"},
};

struct Export {
  const char* context;
  const char* value;
};

const Export kExports[] = {
    {"", "3853fe2b4035195a573ffc53856e77058e15d9ea064de3e59f4961d0095250ee"},
    {"00", "2e8f0b54673c7029649d4eb9d5e33bf1872cf76d623ff164ac185da9e88c21a5"},
    {"54657374436f6e74657874", "e9e43065102c3836401bed8c3c3c75ae46be1639869391d62c61f1ec7af54931"},
};

TEST(Hpke, DeriveKeyPair) {
  auto ephemeral = derive_key_pair(hex(kIkmE));
  ASSERT_TRUE(ephemeral.ok());
  EXPECT_EQ(to_hex(ephemeral.value().private_key), kSkEm);
  EXPECT_EQ(to_hex(ephemeral.value().public_key), kPkEm);
  auto recipient = derive_key_pair(hex(kIkmR));
  ASSERT_TRUE(recipient.ok());
  EXPECT_EQ(to_hex(recipient.value().private_key), kSkRm);
  EXPECT_EQ(to_hex(recipient.value().public_key), kPkRm);
}

// Runs both sides through the sequence numbers of the vectors, checking each listed one.
TEST(Hpke, Rfc9180BaseVectors) {
  // Passing a fixed ephemeral pair makes enc and the ciphertexts repeatable. The other tests leave
  // this argument out.
  KeyPair ephemeral = derive_key_pair(hex(kIkmE)).value();
  auto sender = setup_base_s(hex(kPkRm), hex(kInfo), ephemeral);
  ASSERT_TRUE(sender.ok());
  EXPECT_EQ(to_hex(sender.value().enc), kPkEm);
  auto recipient = setup_base_r(sender.value().enc, hex(kSkRm), hex(kInfo));
  ASSERT_TRUE(recipient.ok());
  Context& s = sender.value().context;
  Context& r = recipient.value();

  Bytes plaintext = hex(kPlaintext);
  uint64_t sequence = 0;
  for (const auto& e : kEncryptions) {
    // Seals and opens empty messages to use up the numbers missing from the table. After row 2 the
    // counter is 3, so one filler leads to row 4; after that it is 5, and 250 fillers lead to row
    // 255.
    for (; sequence < e.sequence; ++sequence) {
      Bytes filler = s.seal({}, {}).value();
      ASSERT_TRUE(r.open({}, filler).ok());
    }
    Bytes ciphertext = s.seal(hex(e.aad), plaintext).value();
    EXPECT_EQ(to_hex(ciphertext), e.ciphertext) << e.sequence;
    // Opens the ciphertext from the table, so the recipient is checked even if the sender were
    // wrong in the same way.
    auto opened = r.open(hex(e.aad), hex(e.ciphertext));
    ASSERT_TRUE(opened.ok()) << e.sequence;
    EXPECT_EQ(opened.value(), plaintext);
    // Accounts for the one seal and one open just done, keeping the local count equal to that of
    // both contexts.
    ++sequence;
  }
  // Exported secrets do not depend on the sequence number, so they can be checked after the
  // messages, and both sides must agree on them.
  for (const auto& x : kExports) {
    EXPECT_EQ(to_hex(s.export_secret(hex(x.context), 32).value()), x.value);
    EXPECT_EQ(to_hex(r.export_secret(hex(x.context), 32).value()), x.value);
  }
}

TEST(Hpke, FailedOpenKeepsSequence) {
  KeyPair recipient = derive_key_pair(hex(kIkmR)).value();
  auto sender = setup_base_s(recipient.public_key, hex(kInfo));
  ASSERT_TRUE(sender.ok());
  Context receiver = setup_base_r(sender.value().enc, recipient.private_key, hex(kInfo)).value();
  Bytes first = sender.value().context.seal({}, hex("01")).value();
  Bytes bad = first;
  bad[0] ^= 1;
  auto rejected = receiver.open({}, bad);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().kind, ErrorKind::UnreadableMessage);
  // The rejected message must not use up a number. Had the failed open moved the receiver on to 1,
  // this genuine message, sealed as number 0, would no longer open.
  EXPECT_EQ(receiver.open({}, first).value(), hex("01"));
}

TEST(Hpke, SingleShotRoundTripAndFailures) {
  KeyPair recipient = generate_key_pair().value();
  Bytes info = hex(kInfo), aad = hex("aa"), message(1000, 0x33);
  auto sealed = seal(recipient.public_key, info, aad, message);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed.value().enc.size(), kEncSize);
  EXPECT_EQ(open(sealed.value().enc, recipient.private_key, info, aad, sealed.value().ciphertext).value(), message);

  KeyPair other = generate_key_pair().value();
  // This call and the next three each change one argument of the call that worked: the private
  // key, the info, the aad and the length of enc.
  EXPECT_FALSE(open(sealed.value().enc, other.private_key, info, aad, sealed.value().ciphertext).ok());
  EXPECT_FALSE(open(sealed.value().enc, recipient.private_key, hex("00"), aad, sealed.value().ciphertext).ok());
  EXPECT_FALSE(open(sealed.value().enc, recipient.private_key, info, {}, sealed.value().ciphertext).ok());
  EXPECT_FALSE(open(ByteView(sealed.value().enc).first(31), recipient.private_key, info, aad,
                    sealed.value().ciphertext).ok());
  // A small-order enc gives an all-zero Diffie-Hellman result, which must be refused.
  EXPECT_FALSE(open(Bytes(32), recipient.private_key, info, aad, sealed.value().ciphertext).ok());
  // The all-zero key is refused as a recipient as well. The 31 bytes of value 9 on the next line
  // are not zero, so there it is the length that counts.
  EXPECT_FALSE(seal(Bytes(32), info, aad, message).ok());
  EXPECT_FALSE(seal(Bytes(31, 9), info, aad, message).ok());
}

TEST(Hpke, ExportLengthLimit) {
  KeyPair recipient = derive_key_pair(hex(kIkmR)).value();
  auto sender = setup_base_s(recipient.public_key, {});
  ASSERT_TRUE(sender.ok());
  // HKDF-Expand numbers its 32-byte blocks with a single byte, so 255 blocks, or 8160 bytes, are
  // the most it can give.
  EXPECT_EQ(sender.value().context.export_secret({}, 255 * 32).value().size(), 255u * 32);
  EXPECT_FALSE(sender.value().context.export_secret({}, 255 * 32 + 1).ok());
}

}  // namespace
}  // namespace nalvek::crypto::hpke
