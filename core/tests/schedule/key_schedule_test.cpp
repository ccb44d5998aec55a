// Epoch secrets, exporter, external key and PSK secret against key-schedule.json and psk_secret.json.
#include "mls/key_schedule.h"
#include "mls/labels.h"
#include "vector_cases.h"

namespace nalvek::mls {
namespace {

using test::hex_of;
using test::must;
using test::to_bytes;

// The epochs of a case run in order because each one starts from the init secret that the one
// before it produced. A wrong value in epoch 0 also spoils the later epochs, so look at the lowest
// failing epoch first.
TEST(KeyScheduleVectors, AllEpochs) {
  test::for_each_case("key-schedule.json", [](const nlohmann::json& c) {
    const Bytes group_id = hex_of(c, "group_id");
    SecretBytes init_secret(ByteView(hex_of(c, "initial_init_secret")));
    uint64_t epoch = 0;
    for (const auto& e : c["epochs"]) {
      SCOPED_TRACE("epoch " + std::to_string(epoch));
      GroupContext context;
      context.group_id = group_id;
      context.epoch = epoch++;
      context.tree_hash = hex_of(e, "tree_hash");
      context.confirmed_transcript_hash = hex_of(e, "confirmed_transcript_hash");
      const Bytes encoded = must(context.encode());
      // Everything below takes these bytes as input, so a mismatch ends the case here instead of
      // repeating itself in each secret.
      ASSERT_EQ(encoded, hex_of(e, "group_context"));

      const SecretBytes joiner = must(derive_joiner_secret(init_secret, hex_of(e, "commit_secret"), encoded));
      EXPECT_EQ(test::hex(joiner), test::text_of(e, "joiner_secret"));
      const Bytes psk_secret = hex_of(e, "psk_secret");
      EXPECT_EQ(test::hex(must(derive_welcome_secret(joiner, psk_secret))), test::text_of(e, "welcome_secret"));

      auto derived = derive_epoch_secrets(joiner, psk_secret, encoded);
      ASSERT_TRUE(derived.ok());
      const EpochSecrets& s = derived.value();
      // Pointers avoid copying the secrets, and each name serves both as the JSON key and as the
      // label of a failure.
      const std::pair<const SecretBytes*, const char*> expected[] = {
          {&s.sender_data_secret, "sender_data_secret"}, {&s.encryption_secret, "encryption_secret"},
          {&s.exporter_secret, "exporter_secret"},       {&s.external_secret, "external_secret"},
          {&s.confirmation_key, "confirmation_key"},     {&s.membership_key, "membership_key"},
          {&s.resumption_psk, "resumption_psk"},         {&s.epoch_authenticator, "epoch_authenticator"},
          {&s.init_secret, "init_secret"},
      };
      for (const auto& [secret, name] : expected) EXPECT_EQ(test::hex(*secret), test::text_of(e, name)) << name;

      EXPECT_EQ(test::hex(must(external_public_key(s.external_secret))), test::text_of(e, "external_pub"));
      const auto& x = e["exporter"];
      const std::string label = test::text_of(x, "label");
      EXPECT_EQ(test::hex(must(mls_exporter(s.exporter_secret,
                                           label,
                                           hex_of(x, "context"), x["length"].get<uint16_t>()))), test::text_of(x, "secret"));
      // Handed on last, since the joiner secret of an epoch is derived from the init secret of the
      // epoch before it.
      init_secret = s.init_secret;
    }
  });
}

// The outsider knows only the public key. make_external_init gives it an init secret and a
// kem_output, from which the members, who hold the external secret, must reach the same init
// secret.
TEST(KeySchedule, ExternalInitReachesTheGroup) {
  const SecretBytes external_secret(ByteView(Bytes(32, 7)));
  const Bytes external_pub = must(external_public_key(external_secret));
  auto joiner = make_external_init(external_pub);
  ASSERT_TRUE(joiner.ok());
  const SecretBytes members = must(receive_external_init(external_secret, joiner.value().kem_output));
  EXPECT_EQ(members, joiner.value().init_secret);
  const SecretBytes other(ByteView(Bytes(32, 8)));
  // Decapsulating with the wrong key still succeeds and just gives another secret, so the error
  // shows as a mismatch and not as a failed result.
  EXPECT_NE(must(receive_external_init(other, joiner.value().kem_output)), joiner.value().init_secret);
}

TEST(PskSecretVectors, AllCases) {
  test::for_each_case("psk_secret.json", [](const nlohmann::json& c) {
    std::vector<PskInput> psks;
    // The list keeps the order of the vector, because MLS mixes the index of each PSK and the
    // total count into the result.
    for (const auto& p : c["psks"]) {
      PskInput in;
      in.id.type = PskId::Type::External;
      in.id.psk_id = hex_of(p, "psk_id");
      in.id.psk_nonce = hex_of(p, "psk_nonce");
      in.psk = SecretBytes(ByteView(hex_of(p, "psk")));
      psks.push_back(std::move(in));
    }
    EXPECT_EQ(test::hex(must(derive_psk_secret(psks))), test::text_of(c, "psk_secret"));
  });
}

TEST(PskId, ReadRejectsUnknownTypesAndUsages) {
  // In the first two rows the bytes after the type would read as an empty id and an empty nonce,
  // so the type octet alone is wrong.
  const Bytes cases[] = {
      {0x00, 0x00, 0x00},              // reserved type
      {0x03, 0x00, 0x00},              // unknown type
      {0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00},  // resumption usage 0
      {0x02, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00},  // resumption usage 4
  };
  for (const Bytes& bytes : cases) {
    tls::Reader r(bytes);
    EXPECT_FALSE(PskId::read(r).ok());
  }
  // Type 2, usage 1, a one-byte group id AA, the epoch 5 as eight big-endian bytes, then a
  // one-byte nonce BB.
  const Bytes resumption = {0x02, 0x01, 0x01, 0xAA, 0, 0, 0, 0, 0, 0, 0, 5, 0x01, 0xBB};
  tls::Reader r(resumption);
  auto id = PskId::read(r);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value().psk_epoch, 5u);
  tls::Writer w;
  id.value().write(w);
  EXPECT_EQ(must(std::move(w).finish()), resumption);
}

}  // namespace
}  // namespace nalvek::mls
