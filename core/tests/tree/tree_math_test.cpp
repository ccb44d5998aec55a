/*
 * Checks the index arithmetic of the ratchet tree, where leaves sit at even node numbers and
 * parents at odd ones. The vectors cover the node width, the root and four node relations, the
 * relations through one shared helper. Small hand-worked cases then cover paths, common ancestors
 * and subtree membership.
 */
#include <gtest/gtest.h>

#include "mls/tree_math.h"
#include "vector_cases.h"

namespace nalvek::mls::tree_math {
namespace {

// Each vector lists, per node, the related node or null where there is none.
void expect_relation(const nlohmann::json& expected, uint32_t n_nodes, uint32_t n_leaves, const char* name,
                     bool (*exists)(uint32_t, uint32_t), uint32_t (*relation)(uint32_t, uint32_t)) {
  // The sizes must agree before the loop indexes by node number.
  ASSERT_EQ(expected.size(), n_nodes) << name;
  for (uint32_t x = 0; x < n_nodes; ++x) {
    if (expected[x].is_null()) {
      EXPECT_FALSE(exists(x, n_leaves)) << name << " of " << x;
    } else {
      // Stops before relation is called on a node that has none.
      ASSERT_TRUE(exists(x, n_leaves)) << name << " of " << x;
      EXPECT_EQ(relation(x, n_leaves), expected[x].get<uint32_t>()) << name << " of " << x << " in " << n_leaves;
    }
  }
}

TEST(TreeMath, MatchesTheVectors) {
  test::for_each_case("tree-math.json", [](const nlohmann::json& c) {
    const uint32_t n_leaves = c.at("n_leaves");
    const uint32_t n_nodes = c.at("n_nodes");
    EXPECT_EQ(node_width(n_leaves), n_nodes);
    EXPECT_EQ(root(n_leaves), c.at("root").get<uint32_t>());
    // The unused second parameter fits the function pointer type, to which a lambda without
    // captures converts.
    auto has_children = [](uint32_t x, uint32_t) { return !is_leaf(x); };
    auto not_root = [](uint32_t x, uint32_t n) { return x != root(n); };
    expect_relation(c.at("left"), n_nodes, n_leaves, "left", has_children, [](uint32_t x, uint32_t) { return left(x); });
    expect_relation(c.at("right"), n_nodes, n_leaves, "right", has_children,
                    [](uint32_t x, uint32_t) { return right(x); });
    expect_relation(c.at("parent"), n_nodes, n_leaves, "parent", not_root, parent);
    expect_relation(c.at("sibling"), n_nodes, n_leaves, "sibling", not_root, sibling);
  });
}

TEST(TreeMath, PathsOfAnEightLeafTree) {
  // Leaf 2 (node 4): parents 5, 3, 7; siblings 6, 1, 11.
  EXPECT_EQ(direct_path(4, 8), (std::vector<uint32_t>{5, 3, 7}));
  EXPECT_EQ(copath(4, 8), (std::vector<uint32_t>{6, 1, 11}));
  EXPECT_TRUE(direct_path(7, 8).empty());
  EXPECT_TRUE(copath(7, 8).empty());
}

TEST(TreeMath, SubtreesAndCommonAncestors) {
  struct Case { uint32_t a, b, ancestor; };
  // A node counts as its own ancestor: 2 lies below 3, so that pair gives 3, and 12 with itself
  // gives 12.
  const Case cases[] = {{0, 2, 1}, {0, 6, 3}, {4, 8, 7}, {2, 3, 3}, {12, 12, 12}, {10, 13, 11}, {0, 14, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(common_ancestor(c.a, c.b), c.ancestor) << c.a << "," << c.b;
    EXPECT_EQ(common_ancestor(c.b, c.a), c.ancestor) << c.b << "," << c.a;
  }
  // Node 3 covers nodes 0 to 6, so 6 is the last one inside.
  EXPECT_TRUE(in_subtree(6, 3));
  EXPECT_FALSE(in_subtree(7, 3));  // the parent of 3 shares its high bits
  EXPECT_FALSE(in_subtree(8, 3));
  EXPECT_TRUE(in_subtree(5, 5));
}

}  // namespace
}  // namespace nalvek::mls::tree_math
