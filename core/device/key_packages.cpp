#include "device/key_packages.h"

#include <algorithm>

#include "crypto/hpke.h"
#include "device/leaf.h"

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
  package.leaf_node.lifetime = mls::own_leaf_lifetime(now);
  if (last_resort) package.extensions.push_back({mls::kExtensionLastResort, {}});
  TRY(package.leaf_node.sign(keys.signature_seed, {}, 0));
  TRY(package.sign(keys.signature_seed));
  TRY_ASSIGN(Bytes encoded, package.encode());
  TRY_ASSIGN(Bytes ref, package.ref());
  KeyPackageRecord record{last_resort, encoded, std::move(init.private_key), std::move(encryption.private_key)};
  return MadeKeyPackage{std::move(encoded), std::move(ref), std::move(record)};
}

Result<mls::KeyPackage> parse_key_package(ByteView bytes) {
  auto package = mls::KeyPackage::decode(bytes);
  if (package.ok()) return package;
  // Bytes that read as a package once their version says MLS 1.0 are a package of another
  // version: readable, but not valid here. Anything else is not a key package at all.
  const uint8_t mls10[2] = {uint8_t(mls::kProtocolVersionMls10 >> 8), uint8_t(mls::kProtocolVersionMls10)};
  if (bytes.size() >= 2 && !std::equal(mls10, mls10 + 2, bytes.begin())) {
    Bytes as_mls10(bytes.begin(), bytes.end());
    std::copy(mls10, mls10 + 2, as_mls10.begin());
    if (mls::KeyPackage::decode(as_mls10).ok()) return core_failure("key package is not for MLS 1.0");
  }
  return unreadable_message();
}

Result<mls::KeyPackage> read_valid_key_package(ByteView bytes, uint64_t now) {
  TRY_ASSIGN(auto package, parse_key_package(bytes));
  TRY(mls::validate_key_package(package, now));
  return package;
}

Result<KeyPackageOwner> key_package_owner(ByteView bytes, uint64_t now) {
  TRY_ASSIGN(auto package, read_valid_key_package(bytes, now));
  return KeyPackageOwner{std::move(package.leaf_node.credential.identity), std::move(package.leaf_node.signature_key)};
}

}  // namespace nalvek::device
