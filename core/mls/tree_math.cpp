/*
 * Walks a complete binary tree by bit arithmetic on node indices, with no stored links. The number
 * of trailing one bits in an index is its level, and left, right, parent and in_subtree work on
 * the bits around that position. Paths are built by repeating the parent step until the root is
 * reached.
 */
#include "mls/tree_math.h"

namespace nalvek::mls::tree_math {
namespace {

uint32_t log2_floor(uint32_t x) {
  uint32_t k = 0;
  while (x >> (k + 1)) ++k;
  return k;
}

}  // namespace

uint32_t node_width(uint32_t leaves) { return leaves == 0 ? 0 : 2 * (leaves - 1) + 1; }

uint32_t level(uint32_t node) {
  uint32_t k = 0;
  while ((node >> k) & 1) ++k;
  return k;
}

uint32_t root(uint32_t leaves) {
  const uint32_t width = node_width(leaves);
  return width == 0 ? 0 : (1u << log2_floor(width)) - 1;
}

uint32_t left(uint32_t node) { return node ^ (1u << (level(node) - 1)); }

uint32_t right(uint32_t node) { return node ^ (3u << (level(node) - 1)); }

uint32_t parent(uint32_t node, uint32_t /*leaves*/) {
  // Sets bit k and clears bit k + 1: node 5 has level 1, so 7 ^ 4 gives 3, while node 1 gives 3 ^
  // 0 = 3.
  const uint32_t k = level(node);
  const uint32_t b = (node >> (k + 1)) & 1;
  return (node | (1u << k)) ^ (b << (k + 1));
}

uint32_t sibling(uint32_t node, uint32_t leaves) {
  const uint32_t p = parent(node, leaves);
  return node < p ? right(p) : left(p);
}

std::vector<uint32_t> direct_path(uint32_t node, uint32_t leaves) {
  std::vector<uint32_t> path;
  const uint32_t r = root(leaves);
  while (node != r) {
    node = parent(node, leaves);
    path.push_back(node);
  }
  return path;
}

std::vector<uint32_t> copath(uint32_t node, uint32_t leaves) {
  std::vector<uint32_t> path;
  const uint32_t r = root(leaves);
  while (node != r) {
    path.push_back(sibling(node, leaves));
    node = parent(node, leaves);
  }
  return path;
}

bool in_subtree(uint32_t node, uint32_t ancestor) {
  // The subtree of a node at level k spans the indices that agree with it above bit k.
  const uint32_t k = level(ancestor);
  return level(node) <= k && (node >> (k + 1)) == (ancestor >> (k + 1));
}

uint32_t common_ancestor(uint32_t a, uint32_t b) {
  if (in_subtree(a, b)) return b;
  if (in_subtree(b, a)) return a;
  // Shifts until both prefixes agree, then rebuilds the index: nodes 0 and 4 meet at k = 3, giving
  // 0 + 4 - 1 = 3.
  uint32_t k = 0;
  while (a != b) {
    a >>= 1;
    b >>= 1;
    ++k;
  }
  return (a << k) + (1u << (k - 1)) - 1;
}

}  // namespace nalvek::mls::tree_math
