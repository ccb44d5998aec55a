// The working group's TreeKEM vectors: processing their update paths, and making new ones that
// every other member can process.
#include <gtest/gtest.h>

#include "mls/group_context.h"
#include "mls/treekem.h"
#include "vector_cases.h"

namespace nalvek::mls {
namespace {

// Plays both ends of a path update on one starting tree. Private keys are rebuilt from the case;
// then each listed path is merged into a copy of the tree, and the other members decrypt it under
// a group context that carries the merged tree's hash. The same sender then makes a new path,
// which goes through the same merge and decryption. The starting tree and members are const, so
// each round begins from the same state.
struct Member {
  TreePrivateKeys keys;
  Bytes signature_seed;
};

// The tree hash is passed in because it differs between the vector's path and the new one, while
// the other fields set here come from the case.
Bytes group_context_for(const nlohmann::json& c, const Bytes& tree_hash) {
  GroupContext gc;
  gc.cipher_suite = c.at("cipher_suite");
  gc.group_id = test::hex_of(c, "group_id");
  gc.epoch = c.at("epoch");
  gc.tree_hash = tree_hash;
  gc.confirmed_transcript_hash = test::hex_of(c, "confirmed_transcript_hash");
  return gc.encode().value();
}

std::map<uint32_t, Member> load_members(const nlohmann::json& c, const RatchetTree& tree) {
  std::map<uint32_t, Member> members;
  for (const auto& entry : c.at("leaves_private")) {
    Member m;
    m.keys.leaf_index = entry.at("index");
    m.keys.leaf_key = SecretBytes(test::hex_of(entry, "encryption_priv"));
    m.signature_seed = test::hex_of(entry, "signature_priv");
    for (const auto& ps : entry.at("path_secrets")) {
      // The case lists path secrets, but members hold node private keys, so each secret is turned
      // into a key pair and just the private half is kept, under its node index.
      auto pair = derive_node_key_pair(test::hex_of(ps, "path_secret"));
      EXPECT_TRUE(pair.ok());
      m.keys.path_keys[ps.at("node")] = std::move(pair.value().private_key);
    }
    EXPECT_TRUE(m.keys.consistent_with(tree)) << "leaf " << m.keys.leaf_index;
    members.emplace(m.keys.leaf_index, std::move(m));
  }
  return members;
}

TEST(TreeKem, ProcessesAndMakesUpdatePaths) {
  test::for_each_case("treekem.json", [](const nlohmann::json& c) {
    auto decoded = RatchetTree::decode(test::hex_of(c, "ratchet_tree"));
    ASSERT_TRUE(decoded.ok());
    const RatchetTree& tree = decoded.value();
    const Bytes group_id = test::hex_of(c, "group_id");
    const auto members = load_members(c, tree);

    for (const auto& up : c.at("update_paths")) {
      const uint32_t sender = up.at("sender");
      SCOPED_TRACE("sender " + std::to_string(sender));
      auto path = tls::decode_all<UpdatePath>(test::hex_of(up, "update_path"), UpdatePath::read);
      ASSERT_TRUE(path.ok());

      RatchetTree merged = tree;
      auto merge = merge_update_path(merged, sender, path.value(), group_id, {});
      ASSERT_TRUE(merge.ok()) << merge.error().message;
      const Bytes hash_after = merged.tree_hash().value();
      EXPECT_EQ(hash_after, test::hex_of(up, "tree_hash_after"));
      // The context has to be built after the merge, because its hash must be that of the new
      // tree.
      const Bytes context = group_context_for(c, hash_after);

      for (const auto& [index, member] : members) {
        if (index == sender || !tree.leaf(index)) continue;
        // Decryption updates the keys it is given, which must then match the merged tree, so it
        // works on a copy.
        TreePrivateKeys keys = member.keys;
        auto out = decrypt_update_path(merged, sender, path.value(), context, {}, keys);
        ASSERT_TRUE(out.ok()) << "leaf " << index << ": " << out.error().message;
        EXPECT_EQ(Bytes(out.value().path_secret.view().begin(), out.value().path_secret.view().end()),
                  test::unhex(up.at("path_secrets")[index]))
            << "leaf " << index;
        EXPECT_EQ(Bytes(out.value().commit_secret.view().begin(), out.value().commit_secret.view().end()),
                  test::hex_of(up, "commit_secret"));
        EXPECT_TRUE(keys.consistent_with(merged));
      }

      // A fresh path from the same sender reaches every other member.
      RatchetTree mine = tree;
      auto prepared = prepare_update_path(mine, sender, *tree.leaf(sender), members.at(sender).signature_seed, group_id);
      ASSERT_TRUE(prepared.ok()) << prepared.error().message;
      // The order matters: preparing changes mine, the new hash goes into the context, and only
      // then can the path be encrypted under that context.
      const Bytes new_context = group_context_for(c, mine.tree_hash().value());
      ASSERT_TRUE(encrypt_update_path(mine, prepared.value(), new_context, {}).ok());
      EXPECT_TRUE(prepared.value().keys.consistent_with(mine));

      // The receiving side starts from the untouched tree and gets just the path; equal hashes
      // then let new_context, built from mine, serve here too.
      RatchetTree theirs = tree;
      auto merge_new = merge_update_path(theirs, sender, prepared.value().path, group_id, {});
      ASSERT_TRUE(merge_new.ok()) << merge_new.error().message;
      EXPECT_EQ(theirs.tree_hash().value(), mine.tree_hash().value());
      for (const auto& [index, member] : members) {
        if (index == sender || !tree.leaf(index)) continue;
        TreePrivateKeys keys = member.keys;
        auto out = decrypt_update_path(theirs, sender, prepared.value().path, new_context, {}, keys);
        ASSERT_TRUE(out.ok()) << "leaf " << index << ": " << out.error().message;
        // The case has no expected secrets for a path made here, so the sender's own commit secret
        // is the reference.
        EXPECT_EQ(out.value().commit_secret, prepared.value().commit_secret) << "leaf " << index;
      }
    }
  });
}

}  // namespace
}  // namespace nalvek::mls
