// The working group's tree-validation and tree-operations vectors.
#include <gtest/gtest.h>

#include "mls/ratchet_tree.h"
#include "mls/tree_math.h"
#include "tree/vectors.h"

namespace nalvek::mls {
namespace {

TEST(TreeValidation, ResolutionsHashesParentHashesAndSignatures) {
  auto cases = test::load_vector("tree-validation.json");
  ASSERT_FALSE(cases.empty());
  std::size_t run = 0;
  for (const auto& c : cases) {
    if (c.at("cipher_suite") != 1) continue;
    ++run;
    SCOPED_TRACE("case " + std::to_string(run));
    auto tree = RatchetTree::decode(test::hex_field(c, "tree"));
    ASSERT_TRUE(tree.ok());
    const RatchetTree& t = tree.value();
    const Bytes group_id = test::hex_field(c, "group_id");

    const auto& resolutions = c.at("resolutions");
    ASSERT_EQ(resolutions.size(), t.node_count());
    for (uint32_t node = 0; node < t.node_count(); ++node) {
      EXPECT_EQ(t.resolution(node), resolutions[node].get<std::vector<uint32_t>>()) << "node " << node;
    }
    auto hashes = t.tree_hashes();
    ASSERT_TRUE(hashes.ok());
    const auto& expected_hashes = c.at("tree_hashes");
    ASSERT_EQ(expected_hashes.size(), t.node_count());
    for (uint32_t node = 0; node < t.node_count(); ++node) {
      EXPECT_EQ(hashes.value()[node], test::from_hex(expected_hashes[node])) << "node " << node;
    }
    EXPECT_TRUE(t.verify_parent_hashes().ok());
    for (uint32_t i = 0; i < t.leaf_count(); ++i) {
      if (const LeafNode* leaf = t.leaf(i)) {
        EXPECT_TRUE(leaf->verify(group_id, i)) << "leaf " << i;
      }
    }
    auto valid = validate_tree(t, group_id, {});
    EXPECT_TRUE(valid.ok()) << valid.error().message;

    auto reencoded = t.encode();
    ASSERT_TRUE(reencoded.ok());
    EXPECT_EQ(reencoded.value(), test::hex_field(c, "tree"));
  }
  EXPECT_GT(run, 0u);
  std::printf("tree-validation.json: %zu cases\n", run);
}

// Proposal { ProposalType msg_type; select: add: KeyPackage; update: LeafNode; remove: uint32 }
// read just far enough to change the tree.
struct TreeChange {
  uint16_t type = 0;
  LeafNode leaf;
  uint32_t removed = 0;
};

Result<TreeChange> read_tree_change(tls::Reader& r) {
  TreeChange change;
  TRY_ASSIGN(change.type, r.u16());
  switch (change.type) {
    case 1: {  // Add: the KeyPackage's leaf node
      TRY(r.u16());
      TRY(r.u16());
      TRY(r.opaque());
      TRY_ASSIGN(change.leaf, LeafNode::read(r));
      TRY(read_extensions(r));
      TRY(r.opaque());
      return change;
    }
    case 2: {
      TRY_ASSIGN(change.leaf, LeafNode::read(r));
      return change;
    }
    case 3: {
      TRY_ASSIGN(change.removed, r.u32());
      return change;
    }
    default:
      return tls::malformed();
  }
}

TEST(TreeOperations, AddUpdateAndRemoveGiveTheExpectedTrees) {
  auto cases = test::load_vector("tree-operations.json");
  ASSERT_FALSE(cases.empty());
  std::size_t run = 0;
  for (const auto& c : cases) {
    if (c.at("cipher_suite") != 1) continue;
    ++run;
    SCOPED_TRACE("case " + std::to_string(run));
    auto tree = RatchetTree::decode(test::hex_field(c, "tree_before"));
    ASSERT_TRUE(tree.ok());
    RatchetTree& t = tree.value();
    EXPECT_EQ(t.tree_hash().value(), test::hex_field(c, "tree_hash_before"));

    auto change = tls::decode_all<TreeChange>(test::hex_field(c, "proposal"), read_tree_change);
    ASSERT_TRUE(change.ok());
    const uint32_t sender = c.at("proposal_sender");
    switch (change.value().type) {
      case 1:
        t.add_leaf(change.value().leaf);
        break;
      case 2:
        t.update_leaf(sender, change.value().leaf);
        break;
      case 3:
        t.remove_leaf(change.value().removed);
        break;
    }
    EXPECT_EQ(t.encode().value(), test::hex_field(c, "tree_after"));
    EXPECT_EQ(t.tree_hash().value(), test::hex_field(c, "tree_hash_after"));
  }
  EXPECT_GT(run, 0u);
  std::printf("tree-operations.json: %zu cases\n", run);
}

}  // namespace
}  // namespace nalvek::mls
