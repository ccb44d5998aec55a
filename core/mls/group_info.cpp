/*
 * Encodes, signs and checks the group information a joiner starts from, and packs and unpacks the
 * ratchet tree and external key carried in its extensions. Signing and verifying both work on
 * to_be_signed, which leaves the signature out. A joiner decodes the message, obtains the tree,
 * for instance with group_info_tree, and hands both to verify_group_info.
 */
#include "mls/group_info.h"

#include "mls/labels.h"

namespace nalvek::mls {
namespace {

constexpr std::string_view kGroupInfoLabel = "GroupInfoTBS";

Error invalid_group_info(const char* why) { return core_failure(std::string("invalid group information: ") + why); }

// Shared by write and to_be_signed, so the signed bytes are exactly the encoding without its
// trailing signature. A change of order here needs the same change in GroupInfo::read.
void write_content(tls::Writer& w, const GroupInfo& info) {
  info.group_context.write(w);
  write_extensions(w, info.extensions);
  w.opaque(info.confirmation_tag);
  w.u32(info.signer);
}

}  // namespace

void GroupInfo::write(tls::Writer& w) const {
  write_content(w, *this);
  w.opaque(signature);
}

Result<GroupInfo> GroupInfo::read(tls::Reader& r) {
  GroupInfo info;
  TRY_ASSIGN(info.group_context, GroupContext::read(r));
  TRY_ASSIGN(info.extensions, read_extensions(r));
  TRY_ASSIGN(info.confirmation_tag, r.opaque_bytes());
  TRY_ASSIGN(info.signer, r.u32());
  TRY_ASSIGN(info.signature, r.opaque_bytes());
  return info;
}

Result<Bytes> GroupInfo::encode() const {
  tls::Writer w;
  write(w);
  return std::move(w).finish();
}

Result<GroupInfo> GroupInfo::decode(ByteView data) { return tls::decode_all<GroupInfo>(data, GroupInfo::read); }

Result<Bytes> GroupInfo::to_be_signed() const {
  tls::Writer w;
  write_content(w, *this);
  return std::move(w).finish();
}

Result<void> GroupInfo::sign(ByteView signature_seed) {
  TRY_ASSIGN(Bytes tbs, to_be_signed());
  // Set the other fields first: changing one of them afterwards invalidates the signature.
  TRY_ASSIGN(signature, sign_with_label(signature_seed, kGroupInfoLabel, tbs));
  return {};
}

bool GroupInfo::verify(ByteView signer_public_key) const {
  auto tbs = to_be_signed();
  // A failure to encode counts as a failed check, and the test of ok() must come first because
  // value() needs a result.
  return tbs.ok() && verify_with_label(signer_public_key, kGroupInfoLabel, tbs.value(), signature);
}

const Extension* GroupInfo::extension(uint16_t type) const {
  for (const Extension& e : extensions) {
    // Points into this object's own vector, so it is valid only while the extensions stay
    // unchanged.
    if (e.type == type) return &e;
  }
  return nullptr;
}

Result<Extension> ratchet_tree_extension(const RatchetTree& tree) {
  TRY_ASSIGN(Bytes data, tree.encode());
  return Extension{kExtensionRatchetTree, std::move(data)};
}

Result<Extension> external_pub_extension(ByteView external_public_key) {
  tls::Writer w;
  // The key gets its own length prefix inside the extension data, which group_info_external_pub
  // strips again.
  w.opaque(external_public_key);
  TRY_ASSIGN(Bytes data, std::move(w).finish());
  return Extension{kExtensionExternalPub, std::move(data)};
}

Result<RatchetTree> group_info_tree(const GroupInfo& info) {
  const Extension* e = info.extension(kExtensionRatchetTree);
  if (!e) return tls::malformed();
  return RatchetTree::decode(e->data);
}

Result<Bytes> group_info_external_pub(const GroupInfo& info) {
  const Extension* e = info.extension(kExtensionExternalPub);
  if (!e) return tls::malformed();
  return tls::decode_all<Bytes>(e->data, [](tls::Reader& r) { return r.opaque_bytes(); });
}

Result<void> verify_group_info(const GroupInfo& info, const RatchetTree& tree) {
  const GroupContext& context = info.group_context;
  if (context.cipher_suite != kCipherSuite) return invalid_group_info("unsupported cipher suite");
  for (const Extension& e : context.extensions) {
    // This client understands only the default group context extensions.
    if (!is_default_extension(e.type)) return invalid_group_info("unsupported group context extension");
  }
  TRY_ASSIGN(Bytes tree_hash, tree.tree_hash());
  // The tree arrives as a separate argument; this comparison ties it to the signed context before
  // the signer's key is taken from it.
  if (tree_hash != context.tree_hash) return invalid_group_info("tree hash does not match");
  TRY(validate_tree(tree, context.group_id, context.extensions));
  const LeafNode* signer = tree.leaf(info.signer);
  if (!signer) return invalid_group_info("signer is not a member");
  if (!info.verify(signer->signature_key)) return invalid_group_info("bad signature");
  return {};
}

}  // namespace nalvek::mls
