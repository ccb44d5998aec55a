#include "device/key_packages.h"

#include "crypto/hpke.h"
#include "device/leaf.h"
#include "tls/codec.h"

namespace nalvek::device {

Result<MadeKeyPackage> make_key_package(const DeviceKeys& keys, bool last_resort, uint64_t now) {
  TRY_ASSIGN(auto encryption, crypto::hpke::generate_key_pair());
  TRY_ASSIGN(auto init, crypto::hpke::generate_key_pair());
  // Equal keys would mean a broken random source; the package would fail validation anyway.
  if (init.public_key == encryption.public_key) return core_failure("random source repeated a key");

  mls::KeyPackage package;
  package.init_key = init.public_key;
  package.leaf_node = device_leaf(keys, key_package_capabilities(), encryption.public_key);
  package.leaf_node.source = mls::LeafNodeSource::KeyPackage;
  package.leaf_node.lifetime = {now > kLifetimeBefore ? now - kLifetimeBefore : 0, now + kLifetimeAfter};
  if (last_resort) package.extensions.push_back({mls::kExtensionLastResort, {}});
  TRY(package.leaf_node.sign(keys.signature_seed, {}, 0));
  TRY(package.sign(keys.signature_seed));
  TRY_ASSIGN(Bytes encoded, package.encode());
  TRY_ASSIGN(Bytes ref, package.ref());
  KeyPackageRecord record{last_resort, encoded, std::move(init.private_key),
                          std::move(encryption.private_key)};
  return MadeKeyPackage{std::move(encoded), std::move(ref), std::move(record)};
}

Result<mls::KeyPackage> read_valid_key_package(ByteView bytes, uint64_t now) {
  auto package = mls::KeyPackage::decode(bytes);
  if (!package.ok()) {
    // A package of another protocol version has a layout of its own: it is readable as such but
    // not valid here.
    tls::Reader r(bytes);
    auto version = r.u16();
    if (version.ok() && version.value() != mls::kProtocolVersionMls10) {
      return core_failure("key package is not for MLS 1.0");
    }
    return unreadable_message();
  }
  TRY(mls::validate_key_package(package.value(), now));
  return package;
}

Result<KeyPackageOwner> key_package_owner(ByteView bytes, uint64_t now) {
  TRY_ASSIGN(auto package, read_valid_key_package(bytes, now));
  return KeyPackageOwner{std::move(package.leaf_node.credential.identity),
                         std::move(package.leaf_node.signature_key)};
}

}  // namespace nalvek::device
