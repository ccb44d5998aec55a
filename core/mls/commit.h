#pragma once
// Making and applying commits: the step from one epoch to the next (RFC 9420 section 12.4).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/framing.h"
#include "mls/group.h"
#include "mls/group_info.h"
#include "mls/group_state.h"
#include "mls/welcome.h"

namespace nalvek::mls {

struct MadeCommit {
  std::unique_ptr<GroupState> next;
  AuthenticatedContent content;  // signed, with its confirmation tag
  std::optional<Welcome> welcome;
};

// A commit by this member over the queued proposals (by reference) and `own` (by value), always
// with a path. `current` is only read; protecting the message is the caller's step.
Result<MadeCommit> make_member_commit(const GroupState& current, std::vector<Proposal> own, const Signer& self,
                                      uint64_t now);

// An external commit joining the group `current` describes (built from its GroupInfo, without
// epoch keys); `init_secret` and `kem_output` come from the group's external public key.
Result<MadeCommit> make_external_commit(const GroupState& current, const Signer& self, LeafNode leaf,
                                        const ExternalInit& external_init, uint64_t now);

// The next epoch from a commit of another member or of an external joiner whose signature and
// membership were already checked. A commit that removes this member gives an inactive state.
Result<std::unique_ptr<GroupState>> apply_commit(const GroupState& current, const AuthenticatedContent& content,
                                                 uint64_t now);

// The GroupInfo of `state` with its ratchet tree and external public key, signed by this member.
Result<GroupInfo> signed_group_info(const GroupState& state, ByteView confirmation_tag, const Signer& self);

// The PSK secret of `psks` from the external PSKs the group was given.
Result<SecretBytes> psk_secret_for(const GroupState& state, const std::vector<PskId>& psks);

}  // namespace nalvek::mls
