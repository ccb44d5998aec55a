// Secret tree and sender ratchets: secret-tree.json plus the group's out-of-order and
// forward-distance limits.
#include "mls/labels.h"
#include "mls/secret_tree.h"
#include "vector_cases.h"

namespace nalvek::mls {
namespace {

using test::hex_of;
using test::must;
using test::to_bytes;

TEST(SecretTreeVectors, AllLeavesAndGenerations) {
  test::for_each_case("secret-tree.json", [](const nlohmann::json& c) {
    const auto& sd = c["sender_data"];
    const Bytes sample = hex_of(sd, "ciphertext");
    // The sample is the first kHashSize bytes of the ciphertext, or all of it when it is shorter,
    // so the view can't run past the end.
    const ByteView head(sample.data(), std::min<std::size_t>(sample.size(), kHashSize));
    EXPECT_EQ(test::hex(must(expand_with_label(hex_of(sd, "sender_data_secret"), "key", head, kAeadKeySize))), test::text_of(sd, "key"));
    EXPECT_EQ(test::hex(must(expand_with_label(hex_of(sd, "sender_data_secret"), "nonce", head, kAeadNonceSize))), test::text_of(sd, "nonce"));

    const auto& leaves = c["leaves"];
    SecretTree tree(hex_of(c, "encryption_secret"), static_cast<uint32_t>(leaves.size()), {5, 1000});
    for (uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
      for (const auto& g : leaves[leaf]) {
        const auto generation = g["generation"].get<uint32_t>();
        SCOPED_TRACE("leaf " + std::to_string(leaf) + " generation " + std::to_string(generation));
        const RatchetKey hs = must(tree.receiving_key(leaf, RatchetType::Handshake, generation));
        EXPECT_EQ(test::hex(hs.key), test::text_of(g, "handshake_key"));
        EXPECT_EQ(test::hex(hs.nonce), test::text_of(g, "handshake_nonce"));
        const RatchetKey app = must(tree.receiving_key(leaf, RatchetType::Application, generation));
        EXPECT_EQ(test::hex(app.key), test::text_of(g, "application_key"));
        EXPECT_EQ(test::hex(app.nonce), test::text_of(g, "application_nonce"));
        // Only the application key is consumed. The handshake ratchet of the same leaf is just
        // looked up, and must still give the right keys for later generations.
        ASSERT_TRUE(tree.consume(leaf, RatchetType::Application, app).ok());
      }
    }
  });
}

// Both trees grow from the same secret, so keys taken from `sender` can be compared with those
// that `tree` derives as a receiver.
class SecretTreeLimits : public ::testing::Test {
 protected:
  SecretTree tree{Bytes(32, 0x42), 4, {5, 1000}};
  SecretTree sender{Bytes(32, 0x42), 4, {5, 1000}};

  // Looks a key up without consuming it, so a test can compare it and still receive that
  // generation afterwards.
  Bytes key_at(uint32_t generation) {
    return to_bytes(must(tree.receiving_key(2, RatchetType::Application, generation)).key);
  }
  // Models a whole reception: the key is consumed only after its lookup succeeds, and a failure of
  // either step gives false.
  bool receive(uint32_t generation) {
    auto key = tree.receiving_key(2, RatchetType::Application, generation);
    return key.ok() && tree.consume(2, RatchetType::Application, key.value()).ok();
  }
};

TEST_F(SecretTreeLimits, SendingAndReceivingAgree) {
  for (uint32_t g = 0; g < 3; ++g) {
    const RatchetKey sent = must(sender.next_sending_key(2, RatchetType::Application));
    EXPECT_EQ(sent.generation, g);
    // The comparison must come before receive, which uses the key up.
    EXPECT_EQ(to_bytes(sent.key), key_at(g));
    EXPECT_TRUE(receive(g));
  }
}

TEST_F(SecretTreeLimits, OutOfOrderWithinFiveGenerations) {
  // Receiving 10 first leaves the skipped generations behind. With a limit of five, 5 is the
  // oldest still open (10 - 5) and 4 is not.
  EXPECT_TRUE(receive(10));
  for (uint32_t g : {9u, 5u, 7u}) EXPECT_TRUE(receive(g)) << g;
  EXPECT_FALSE(receive(4)) << "six generations behind the newest";
  EXPECT_FALSE(receive(9)) << "a used key is gone";
  EXPECT_FALSE(receive(10));
  EXPECT_TRUE(receive(11));
}

TEST_F(SecretTreeLimits, ForwardDistanceIsBounded) {
  // On a fresh ratchet the distance counts from generation 0, so 1001 is too far and 1000 is
  // allowed. The next generation is then 1001, which puts 2001 exactly 1000 ahead; after that,
  // 3003 is 1001 ahead of 2002.
  EXPECT_FALSE(receive(1001));
  EXPECT_TRUE(receive(1000));
  EXPECT_TRUE(receive(2001));
  EXPECT_FALSE(receive(3003));
}

TEST_F(SecretTreeLimits, FailedLookupsConsumeNothing) {
  // A lookup that is not followed by consume, as when decryption fails, must leave both 0 and 3
  // receivable.
  ASSERT_TRUE(tree.receiving_key(2, RatchetType::Application, 3).ok());
  EXPECT_TRUE(receive(0));
  EXPECT_TRUE(receive(3));
  EXPECT_FALSE(tree.receiving_key(4, RatchetType::Application, 0).ok()) << "leaf outside the tree";
}

TEST_F(SecretTreeLimits, SurvivesSerialization) {
  ASSERT_TRUE(receive(8));
  tls::Writer w;
  tree.write(w);
  const Bytes encoded = must(std::move(w).finish());
  auto restored = tls::decode_all<SecretTree>(encoded, [](tls::Reader& r) { return SecretTree::read(r); });
  ASSERT_TRUE(restored.ok());
  SecretTree& copy = restored.value();
  // Generation 6 was skipped on the way to 8, so its key has to be saved; 9 lies ahead and comes
  // from the saved ratchet.
  for (uint32_t g : {6u, 9u}) {
    EXPECT_EQ(to_bytes(must(copy.receiving_key(2, RatchetType::Application, g)).key), key_at(g));
  }
  EXPECT_FALSE(copy.receiving_key(2, RatchetType::Application, 8).ok());
  // Leaf 1 was not used before saving, so its first key shows that the secrets of untouched leaves
  // survive as well.
  EXPECT_EQ(to_bytes(must(copy.receiving_key(1, RatchetType::Handshake, 0)).key),
            to_bytes(must(tree.receiving_key(1, RatchetType::Handshake, 0)).key));
}

}  // namespace
}  // namespace nalvek::mls
