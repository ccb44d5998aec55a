// A passive member following a group from its Welcome: passive-client-welcome.json,
// passive-client-handling-commit.json and any passive-client-random.json.
#include <ctime>

#include "mls/framing.h"
#include "mls/group.h"
#include "vector_cases.h"

namespace nalvek::mls {
namespace {

using test::hex_of;

// The vectors give the key package bare or inside an MLSMessage.
KeyPackage key_package_of(const Bytes& bytes) {
  // The wrapped form is tried first. decode_all wants every byte used, and a header of another
  // wire format returns an error, so bare bytes drop through to the second attempt.
  auto wrapped = tls::decode_all<KeyPackage>(bytes, [](tls::Reader& r) -> Result<KeyPackage> {
    TRY_ASSIGN(WireFormat format, read_message_header(r));
    if (format != WireFormat::KeyPackage) return tls::malformed();
    return KeyPackage::read(r);
  });
  if (wrapped.ok()) return std::move(wrapped).value();
  auto bare = KeyPackage::decode(bytes);
  EXPECT_TRUE(bare.ok());
  // The empty package lets the function return a value after the EXPECT above has recorded the
  // failure. ASSERT_ macros can't be used here, as they need a function returning void.
  return bare.ok() ? std::move(bare).value() : KeyPackage{};
}

// Some vectors' key packages live from 1970 to the end of the clock, far beyond the engine's
// maximum; their cases run with that maximum lifted.
class UnboundedLeafLifetime {
 public:
  UnboundedLeafLifetime() { set_max_leaf_lifetime(UINT64_MAX); }
  // Runs on every return from follow, including an ASSERT that leaves early, so the lifted maximum
  // doesn't reach later tests. It restores the default, not whatever was set before.
  ~UnboundedLeafLifetime() { set_max_leaf_lifetime(kDefaultMaxLeafLifetime); }
};

void follow(const nlohmann::json& c) {
  const UnboundedLeafLifetime unbounded;
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  KeyPackageKeys keys;
  keys.package = key_package_of(hex_of(c, "key_package"));
  keys.init_private_key = SecretBytes(ByteView(hex_of(c, "init_priv")));
  keys.encryption_private_key = SecretBytes(ByteView(hex_of(c, "encryption_priv")));
  Signer self{keys.package.leaf_node.credential, keys.package.leaf_node.signature_key,
              SecretBytes(ByteView(hex_of(c, "signature_priv")))};

  JoinOptions options;
  options.resumption_psks_kept = 8;
  // A null tree means that the Welcome itself has to carry it, so the option stays unset.
  if (!c["ratchet_tree"].is_null()) options.ratchet_tree = hex_of(c, "ratchet_tree");
  for (const auto& p : c["external_psks"]) {
    options.external_psks.push_back(ExternalPsk{hex_of(p, "psk_id"), SecretBytes(ByteView(hex_of(p, "psk")))});
  }
  auto joined = Group::join(hex_of(c, "welcome"), keys, self, options);
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  Group group = std::move(joined).value();
  // The authenticator comes out of the key schedule, so a match shows that the join reached the
  // epoch secrets of the vector.
  EXPECT_EQ(test::hex(group.epoch_authenticator()), test::text_of(c, "initial_epoch_authenticator"));

  // Every state passes through its saved form, as the device does between steps.
  auto reload = [&group] {
    auto saved = group.serialize();
    ASSERT_TRUE(saved.ok());
    auto restored = Group::deserialize(saved.value());
    ASSERT_TRUE(restored.ok());
    // The group is replaced only once both steps have succeeded. The loop goes on with the
    // restored copy, so state lost in saving shows up in a later epoch.
    group = std::move(restored).value();
  };
  reload();
  int index = 0;
  for (const auto& e : c["epochs"]) {
    SCOPED_TRACE("epoch entry " + std::to_string(index++));
    // Proposals go in before the commit, which can name them by reference instead of carrying
    // them.
    for (const auto& p : e["proposals"]) {
      auto received = group.process(test::unhex(p.get<std::string>()), now);
      ASSERT_TRUE(received.ok()) << received.error().message;
      EXPECT_EQ(received.value().kind, Received::Kind::Proposal);
    }
    auto committed = group.process(hex_of(e, "commit"), now);
    ASSERT_TRUE(committed.ok()) << committed.error().message;
    EXPECT_EQ(committed.value().kind, Received::Kind::Commit);
    EXPECT_EQ(test::hex(group.epoch_authenticator()), test::text_of(e, "epoch_authenticator"));
    reload();
  }
}

class PassiveClientVectors : public ::testing::TestWithParam<const char*> {};

TEST_P(PassiveClientVectors, FollowsEveryEpoch) {
  const std::string file = GetParam();
  // Only the random file may be absent; the other two names run without this way out.
  if (file == "passive-client-random.json" && !std::filesystem::exists(test::vectors_path() / file)) {
    GTEST_SKIP() << file << " not present";
  }
  test::for_each_case(file, follow);
}

INSTANTIATE_TEST_SUITE_P(Files, PassiveClientVectors,
                         ::testing::Values("passive-client-welcome.json", "passive-client-handling-commit.json",
                                           "passive-client-random.json"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::string out;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names. Dropping the five characters of ".json" turns
                           // passive-client-welcome.json into passive_client_welcome.
                           for (char ch : name.substr(0, name.size() - 5)) out += std::isalnum(ch) ? ch : '_';
                           return out;
                         });

}  // namespace
}  // namespace nalvek::mls
