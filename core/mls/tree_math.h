#pragma once
// Index arithmetic of the array representation of a ratchet tree: leaf L sits at node 2L,
// parents at odd nodes. Trees always have a power-of-two number of leaves.
#include <cstdint>
#include <vector>

namespace nalvek::mls::tree_math {

inline constexpr uint32_t leaf_node(uint32_t leaf) { return 2 * leaf; }
inline constexpr bool is_leaf(uint32_t node) { return (node & 1) == 0; }
inline constexpr uint32_t node_leaf(uint32_t node) { return node / 2; }

// Number of nodes of a tree with `leaves` leaves.
uint32_t node_width(uint32_t leaves);
// Leaves are level 0; a parent is one above its children.
uint32_t level(uint32_t node);
uint32_t root(uint32_t leaves);
// These require a parent node.
uint32_t left(uint32_t node);
uint32_t right(uint32_t node);
// These require a node other than the root.
uint32_t parent(uint32_t node, uint32_t leaves);
uint32_t sibling(uint32_t node, uint32_t leaves);
// From the node's parent up to the root.
std::vector<uint32_t> direct_path(uint32_t node, uint32_t leaves);
// The sibling of the node and of each node of its direct path below the root.
std::vector<uint32_t> copath(uint32_t node, uint32_t leaves);
// The lowest node that is the ancestor of (or equal to) both.
uint32_t common_ancestor(uint32_t a, uint32_t b);
// Whether `node` lies in the subtree headed by `ancestor` (a node is in its own subtree).
bool in_subtree(uint32_t node, uint32_t ancestor);

}  // namespace nalvek::mls::tree_math
