// Welcome and GroupInfo: the working group's welcome vector and our own sealing.
#include <gtest/gtest.h>

#include "crypto/hpke.h"
#include "mls/key_package.h"
#include "mls/key_schedule.h"
#include "mls/welcome.h"
#include "vector_cases.h"

namespace nalvek::mls {
namespace {

// Opens a Welcome in the order a joining member needs: the key package's ref and init private key
// yield the group secrets, the joiner and PSK secrets open the GroupInfo, and its group context
// leads to the epoch secrets and a confirmation tag to compare. Other tests seal a Welcome
// locally, open it, and then expect failure when an input is changed. The last one sends a
// GroupInfo through encoding and back.
constexpr uint16_t kWireFormatWelcome = 3;
constexpr uint16_t kWireFormatKeyPackage = 5;

// The body of an MLSMessage of the given wire format.
template <class T, class F>
Result<T> read_message(ByteView data, uint16_t wire_format, F&& read_body) {
  // The header is two u16 values, version then format, 4 bytes in all; read_body continues on the
  // same reader just after them.
  return tls::decode_all<T>(data, [&](tls::Reader& r) -> Result<T> {
    TRY_ASSIGN(uint16_t version, r.u16());
    TRY_ASSIGN(uint16_t format, r.u16());
    if (version != kProtocolVersionMls10 || format != wire_format) return tls::malformed();
    return read_body(r);
  });
}

Bytes bytes_of(const SecretBytes& s) { return Bytes(s.view().begin(), s.view().end()); }

TEST(Welcome, OpensTheVectorWelcome) {
  test::for_each_case("welcome.json", [](const nlohmann::json& c) {
    auto package = read_message<KeyPackage>(test::hex_of(c, "key_package"), kWireFormatKeyPackage, KeyPackage::read);
    ASSERT_TRUE(package.ok());
    const Bytes welcome_message = test::hex_of(c, "welcome");
    auto welcome = read_message<Welcome>(welcome_message, kWireFormatWelcome, Welcome::read);
    ASSERT_TRUE(welcome.ok());
    // Skipping the 4 header bytes leaves the Welcome body, which must encode to the very same
    // bytes.
    EXPECT_EQ(welcome.value().encode().value(), Bytes(welcome_message.begin() + 4, welcome_message.end()));

    const Bytes ref = package.value().ref().value();
    auto secrets = open_group_secrets(welcome.value(), ref, test::hex_of(c, "init_priv"));
    ASSERT_TRUE(secrets.ok()) << secrets.error().message;
    // The PSK list is empty, and the same derived value goes into both opening the GroupInfo and
    // deriving the epoch.
    const SecretBytes psk_secret = derive_psk_secret({}).value();
    auto info = open_group_info(welcome.value(), secrets.value().joiner_secret, psk_secret);
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_TRUE(info.value().verify(test::hex_of(c, "signer_pub")));

    const Bytes context = info.value().group_context.encode().value();
    auto epoch = derive_epoch_secrets(secrets.value().joiner_secret, psk_secret, context);
    ASSERT_TRUE(epoch.ok());
    // Recomputing the tag checks the joiner secret, the decrypted context and the key derivation
    // together.
    EXPECT_EQ(confirmation_tag(epoch.value().confirmation_key, info.value().group_context.confirmed_transcript_hash),
              info.value().confirmation_tag);
  });
}

// Keeps the inputs of sealing beside the Welcome, so tests can compare what opens with what went
// in.
struct Sealed {
  Welcome welcome;
  GroupInfo info;
  SecretBytes joiner;
  SecretBytes path_secret;
  crypto::hpke::KeyPair init;
  Bytes ref;
};

// The ref is a 32-byte filler, not computed from a key package: opening works as long as the same
// ref is given as was sealed.
Sealed seal_one() {
  Sealed s;
  s.info.group_context.group_id = {1, 2, 3};
  s.info.group_context.epoch = 7;
  s.info.confirmation_tag = Bytes(32, 0xcc);
  s.info.signer = 0;
  s.joiner = SecretBytes(Bytes(32, 0x11));
  s.path_secret = SecretBytes(Bytes(32, 0x22));
  s.init = crypto::hpke::generate_key_pair().value();
  s.ref = Bytes(32, 0x33);
  // The recipient holds a pointer to s.path_secret, so s must stay alive through the seal_welcome
  // call.
  std::vector<WelcomeRecipient> to{{s.ref, s.init.public_key, &s.path_secret}};
  s.welcome = seal_welcome(s.info, s.joiner, derive_psk_secret({}).value(), {}, to).value();
  return s;
}

TEST(Welcome, SealedWelcomeOpensForItsRecipientOnly) {
  Sealed s = seal_one();
  const SecretBytes psk_secret = derive_psk_secret({}).value();
  auto secrets = open_group_secrets(s.welcome, s.ref, s.init.private_key);
  ASSERT_TRUE(secrets.ok());
  EXPECT_EQ(secrets.value().joiner_secret, s.joiner);
  // The path secret is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(secrets.value().path_secret.has_value());
  EXPECT_EQ(bytes_of(*secrets.value().path_secret), bytes_of(s.path_secret));
  auto info = open_group_info(s.welcome, secrets.value().joiner_secret, psk_secret);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().group_context, s.info.group_context);

  // Another package's ref, another init key, a changed sealed GroupInfo (bound as HPKE context).
  EXPECT_FALSE(open_group_secrets(s.welcome, Bytes(32, 0x44), s.init.private_key).ok());
  auto other = crypto::hpke::generate_key_pair().value();
  EXPECT_FALSE(open_group_secrets(s.welcome, s.ref, other.private_key).ok());
  // The change is made on a copy, so the last check can use the intact Welcome, where only the
  // joiner secret differs (bytes of 0x12 against 0x11).
  Welcome tampered = s.welcome;
  tampered.encrypted_group_info[0] ^= 1;
  EXPECT_FALSE(open_group_secrets(tampered, s.ref, s.init.private_key).ok());
  EXPECT_FALSE(open_group_info(tampered, s.joiner, psk_secret).ok());
  EXPECT_FALSE(open_group_info(s.welcome, SecretBytes(Bytes(32, 0x12)), psk_secret).ok());
}

TEST(Welcome, RejectsForeignCipherSuite) {
  Sealed s = seal_one();
  // Only the suite field changes after sealing; the ref and private key still match the sealed
  // entry.
  s.welcome.cipher_suite = 2;
  EXPECT_FALSE(open_group_secrets(s.welcome, s.ref, s.init.private_key).ok());
}

TEST(GroupInfo, ExtensionsRoundTrip) {
  GroupInfo info;
  info.extensions.push_back(external_pub_extension(Bytes(32, 0x55)).value());
  auto decoded = GroupInfo::decode(info.encode().value());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(group_info_external_pub(decoded.value()).value(), Bytes(32, 0x55));
  // Only the external public key extension was added, so asking for the tree must give an error,
  // of the kind checked next.
  EXPECT_FALSE(group_info_tree(decoded.value()).ok());
  EXPECT_EQ(group_info_tree(decoded.value()).error().kind, ErrorKind::UnreadableMessage);
}

}  // namespace
}  // namespace nalvek::mls
