#pragma once
// Validating the proposals a commit covers and applying them to the tree (RFC 9420 sections 12.2
// and 12.3).
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/group_context.h"
#include "mls/key_schedule.h"
#include "mls/proposals.h"
#include "mls/ratchet_tree.h"

namespace nalvek::mls {

// A proposal with the leaf of the member that sent it.
struct ProposalEntry {
  const Proposal* proposal = nullptr;
  uint32_t sender = 0;
};

struct AppliedProposals {
  std::vector<uint32_t> added_leaves;
  std::vector<const KeyPackage*> added_packages;  // in the order of added_leaves
  std::vector<uint32_t> removed_leaves;
  std::vector<PskId> psks;
  std::optional<Bytes> external_init;  // kem_output
  bool path_required = false;

  bool removes(uint32_t leaf) const;
};

// Applies `entries` to `tree` and `context.extensions` in the order the RFC fixes (extensions,
// updates, removes, adds). `committer` is the committing member's leaf, or nothing for an external
// commit. `now` (seconds since 1970) checks the lifetimes of added key packages.
Result<AppliedProposals> apply_proposals(RatchetTree& tree, GroupContext& context,
                                         const std::vector<ProposalEntry>& entries,
                                         std::optional<uint32_t> committer, uint64_t now);

}  // namespace nalvek::mls
