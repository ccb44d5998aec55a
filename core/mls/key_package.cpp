/*
 * Encodes, signs, references and validates the package through which a client can be added to a
 * group. The signature covers all fields before it, while the reference covers the signature as
 * well, so a package is filled in, then signed, then referenced. Validation takes the verifying
 * key from the package's own leaf node.
 */
#include "mls/key_package.h"

#include "mls/labels.h"

namespace nalvek::mls {
namespace {

Error invalid_package(const char* why) { return core_failure(std::string("invalid key package: ") + why); }

// Gives write and to_be_signed the same bytes up to the signature; KeyPackage::read must follow
// this order.
void write_content(tls::Writer& w, const KeyPackage& p) {
  w.u16(kProtocolVersionMls10);
  w.u16(p.cipher_suite);
  w.opaque(p.init_key);
  p.leaf_node.write(w);
  write_extensions(w, p.extensions);
}

}  // namespace

void KeyPackage::write(tls::Writer& w) const {
  write_content(w, *this);
  w.opaque(signature);
}

Result<KeyPackage> KeyPackage::read(tls::Reader& r) {
  KeyPackage p;
  TRY_ASSIGN(uint16_t version, r.u16());
  if (version != kProtocolVersionMls10) return tls::malformed();
  TRY_ASSIGN(p.cipher_suite, r.u16());
  TRY_ASSIGN(p.init_key, r.opaque_bytes());
  TRY_ASSIGN(p.leaf_node, LeafNode::read(r));
  TRY_ASSIGN(p.extensions, read_extensions(r));
  TRY_ASSIGN(p.signature, r.opaque_bytes());
  return p;
}

Result<Bytes> KeyPackage::encode() const {
  tls::Writer w;
  write(w);
  return std::move(w).finish();
}

Result<KeyPackage> KeyPackage::decode(ByteView data) {
  return tls::decode_all<KeyPackage>(data, [](tls::Reader& r) { return KeyPackage::read(r); });
}

Result<Bytes> KeyPackage::to_be_signed() const {
  tls::Writer w;
  write_content(w, *this);
  return std::move(w).finish();
}

Result<void> KeyPackage::sign(ByteView signature_seed) {
  TRY_ASSIGN(const Bytes tbs, to_be_signed());
  TRY_ASSIGN(signature, sign_with_label(signature_seed, "KeyPackageTBS", tbs));
  return {};
}

Result<Bytes> KeyPackage::ref() const {
  // Uses the full encoding, so signing again with changed fields gives a different reference.
  TRY_ASSIGN(const Bytes encoded, encode());
  return make_key_package_ref(encoded);
}

Result<void> validate_key_package(const KeyPackage& package, uint64_t now) {
  if (package.cipher_suite != kCipherSuite) return invalid_package("unsupported cipher suite");
  // The leaf is checked first because its signature key verifies the whole package just below.
  TRY(validate_leaf_node(package.leaf_node, LeafNodeCheck{LeafNodeSource::KeyPackage, {}, 0, nullptr, now}));
  TRY_ASSIGN(const Bytes tbs, package.to_be_signed());
  if (!verify_with_label(package.leaf_node.signature_key, "KeyPackageTBS", tbs, package.signature)) {
    return invalid_package("bad signature");
  }
  if (package.init_key == package.leaf_node.encryption_key) {
    return invalid_package("init key equals encryption key");
  }
  if (package.init_key.size() != 32 || package.leaf_node.encryption_key.size() != 32) {
    return invalid_package("bad HPKE key size");
  }
  for (const Extension& e : package.extensions) {
    // These types belong to a group's context or its GroupInfo, not to a single client's package.
    // Other types are let through here.
    if (e.type == kExtensionRatchetTree || e.type == kExtensionRequiredCapabilities ||
        e.type == kExtensionExternalPub || e.type == kExtensionExternalSenders) {
      return invalid_package("extension not allowed in a key package");
    }
  }
  return {};
}

}  // namespace nalvek::mls
