// Ratchet trees as a joiner receives them: decoding, re-encoding, hashing, resolutions and the
// validation a Welcome or GroupInfo triggers, then a removal and an addition on what decoded.
#include <cstdint>

#include "mls/ratchet_tree.h"
#include "mls/tree_math.h"

namespace {

using namespace nalvek;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Enough leaves to cover every path shape without making large trees quadratic.
constexpr uint32_t kPathsChecked = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  auto decoded = mls::RatchetTree::decode(input);
  if (!decoded.ok()) {
    check(decoded.error().kind == ErrorKind::UnreadableMessage);
    return 0;
  }
  mls::RatchetTree& tree = decoded.value();
  auto encoded = tree.encode();
  check(encoded.ok() && encoded.value().size() == size && std::equal(input.begin(), input.end(), encoded.value().begin()));

  auto hashes = tree.tree_hashes();
  check(hashes.ok() && hashes.value().size() == tree.node_count());
  // Unmerged lists may name anything until the structure is checked.
  const bool sound = tree.verify_structure().ok();
  for (uint32_t node = 0; node < tree.node_count(); ++node) {
    for (uint32_t covered : tree.resolution(node)) check(!sound || !tree.is_blank(covered));
  }
  for (uint32_t leaf = 0; leaf < tree.leaf_count() && leaf < kPathsChecked; ++leaf) {
    for (uint32_t node : tree.filtered_direct_path(leaf)) check(!mls::tree_math::is_leaf(node));
  }
  (void)tree.verify_parent_hashes();
  (void)mls::validate_tree(tree, Bytes{1, 2, 3}, {});

  // Membership changes keep the tree encodable and decodable.
  const mls::LeafNode* first = nullptr;
  uint32_t first_index = 0;
  for (; first_index < tree.leaf_count() && !(first = tree.leaf(first_index)); ++first_index) {
  }
  if (first) {
    mls::LeafNode copy = *first;
    tree.remove_leaf(first_index);
    check(tree.add_leaf(copy).ok());
    // The second one may find the tree at its largest.
    (void)tree.add_leaf(copy);
    auto again = tree.encode();
    check(again.ok());
    auto back = mls::RatchetTree::decode(again.value());
    check(back.ok() && back.value().tree_hash().value() == tree.tree_hash().value());
  }
  return 0;
}
