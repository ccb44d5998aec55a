#pragma once
// GroupInfo (RFC 9420 section 12.4.3): the signed description of an epoch that joiners start from,
// with the ratchet_tree and external_pub extensions this client always sends.
#include <cstdint>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/group_context.h"
#include "mls/ratchet_tree.h"
#include "tls/codec.h"

namespace nalvek::mls {

struct GroupInfo {
  GroupContext group_context;
  std::vector<Extension> extensions;
  Bytes confirmation_tag;
  uint32_t signer = 0;
  Bytes signature;

  void write(tls::Writer& w) const;
  static Result<GroupInfo> read(tls::Reader& r);
  Result<Bytes> encode() const;
  static Result<GroupInfo> decode(ByteView data);

  Result<Bytes> to_be_signed() const;
  // Signs with the 32-byte Ed25519 seed of the signer's leaf.
  Result<void> sign(ByteView signature_seed);
  bool verify(ByteView signer_public_key) const;

  // nullptr when the extension is absent.
  const Extension* extension(uint16_t type) const;
};

// The extension data a member puts into its GroupInfo.
Result<Extension> ratchet_tree_extension(const RatchetTree& tree);
Result<Extension> external_pub_extension(ByteView external_public_key);

// The tree a GroupInfo carries in its ratchet_tree extension; UnreadableMessage if absent or malformed.
Result<RatchetTree> group_info_tree(const GroupInfo& info);
// The key of the external_pub extension; UnreadableMessage if absent or malformed.
Result<Bytes> group_info_external_pub(const GroupInfo& info);

// What a joiner checks before trusting a GroupInfo and its tree: the ciphersuite, the tree hash
// against the group context, the tree itself (validate_tree), the signer's leaf and signature.
// The confirmation tag needs the epoch's key schedule and stays with the caller.
Result<void> verify_group_info(const GroupInfo& info, const RatchetTree& tree);

}  // namespace nalvek::mls
