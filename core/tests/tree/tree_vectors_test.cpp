// The working group's tree-validation and tree-operations vectors.
#include <gtest/gtest.h>

#include "mls/proposals.h"
#include "mls/ratchet_tree.h"
#include "mls/tree_math.h"
#include "vector_cases.h"

namespace nalvek::mls {
namespace {

// Decodes each tree and compares what RatchetTree derives from it with the vector, then re-encodes
// it and reads the leaves back one at a time. The second test applies one proposal to a decoded
// tree and compares its encoding and tree hash. An ASSERT inside a lambda returns from that lambda
// alone, so a failed case ends early while later cases still run.
TEST(TreeValidation, ResolutionsHashesParentHashesAndSignatures) {
  test::for_each_case("tree-validation.json", [](const nlohmann::json& c) {
    auto tree = RatchetTree::decode(test::hex_of(c, "tree"));
    ASSERT_TRUE(tree.ok());
    const RatchetTree& t = tree.value();
    const Bytes group_id = test::hex_of(c, "group_id");

    const auto& resolutions = c.at("resolutions");
    // The loop below indexes the JSON array by node, so the sizes must agree before it starts.
    ASSERT_EQ(resolutions.size(), t.node_count());
    for (uint32_t node = 0; node < t.node_count(); ++node) {
      EXPECT_EQ(t.resolution(node), resolutions[node].get<std::vector<uint32_t>>()) << "node " << node;
    }
    auto hashes = t.tree_hashes();
    ASSERT_TRUE(hashes.ok());
    const auto& expected_hashes = c.at("tree_hashes");
    ASSERT_EQ(expected_hashes.size(), t.node_count());
    for (uint32_t node = 0; node < t.node_count(); ++node) {
      EXPECT_EQ(hashes.value()[node], test::unhex(expected_hashes[node])) << "node " << node;
    }
    EXPECT_TRUE(t.verify_parent_hashes().ok());
    for (uint32_t i = 0; i < t.leaf_count(); ++i) {
      // A blank leaf comes back as null and has no signature to check.
      if (const LeafNode* leaf = t.leaf(i)) {
        EXPECT_TRUE(leaf->verify(group_id, i)) << "leaf " << i;
      }
    }
    auto valid = validate_tree(t, group_id, {});
    // The message is evaluated only when the expectation fails, so error() is not asked of a good
    // result.
    EXPECT_TRUE(valid.ok()) << valid.error().message;

    auto reencoded = t.encode();
    ASSERT_TRUE(reencoded.ok());
    EXPECT_EQ(reencoded.value(), test::hex_of(c, "tree"));

    // Each leaf read on its own from the encoding, past every blank and parent before it.
    for (uint32_t i = 0; i <= t.leaf_count(); ++i) {
      // The loop runs one index past the last leaf: with 4 leaves, i = 4 must still read without
      // error and give no leaf, matching a null from t.leaf.
      auto alone = RatchetTree::read_leaf(reencoded.value(), i);
      ASSERT_TRUE(alone.ok()) << "leaf " << i;
      EXPECT_EQ(alone.value().has_value(), t.leaf(i) != nullptr) << "leaf " << i;
      if (alone.value() && t.leaf(i)) {
        EXPECT_TRUE(*alone.value() == *t.leaf(i)) << "leaf " << i;
      }
    }
  });
}

TEST(TreeOperations, AddUpdateAndRemoveGiveTheExpectedTrees) {
  test::for_each_case("tree-operations.json", [](const nlohmann::json& c) {
    auto tree = RatchetTree::decode(test::hex_of(c, "tree_before"));
    ASSERT_TRUE(tree.ok());
    RatchetTree& t = tree.value();
    EXPECT_EQ(t.tree_hash().value(), test::hex_of(c, "tree_hash_before"));

    auto proposal = tls::decode_all<Proposal>(test::hex_of(c, "proposal"), Proposal::read);
    ASSERT_TRUE(proposal.ok());
    const Proposal& p = proposal.value();
    // Only the Update case uses the sender, to pick the leaf it replaces; Add and Remove take what
    // they need from the proposal.
    const uint32_t sender = c.at("proposal_sender");
    switch (p.type) {
      case ProposalType::Add:
        ASSERT_TRUE(t.add_leaf(p.key_package.leaf_node).ok());
        break;
      case ProposalType::Update:
        t.update_leaf(sender, p.leaf_node);
        break;
      case ProposalType::Remove:
        t.remove_leaf(p.removed);
        break;
      default:
        FAIL() << "unexpected proposal type";
    }
    EXPECT_EQ(t.encode().value(), test::hex_of(c, "tree_after"));
    EXPECT_EQ(t.tree_hash().value(), test::hex_of(c, "tree_hash_after"));
  });
}

}  // namespace
}  // namespace nalvek::mls
