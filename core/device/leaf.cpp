/*
 * Builds the unsigned leaf that make_key_package completes; the source and lifetime must be set
 * before signing, because the signature covers them.
 */
#include "device/leaf.h"

namespace nalvek::device {

mls::Capabilities key_package_capabilities() {
  return {{mls::kProtocolVersionMls10}, {mls::kCipherSuite}, {mls::kExtensionLastResort}, {}, {mls::kCredentialBasic}};
}

mls::LeafNode device_leaf(const DeviceKeys& keys, mls::Capabilities capabilities, ByteView encryption_key) {
  mls::LeafNode leaf;
  // The incoming views are borrowed, so the leaf takes its own copies.
  leaf.encryption_key = Bytes(encryption_key.begin(), encryption_key.end());
  leaf.signature_key = Bytes(keys.signature_key.begin(), keys.signature_key.end());
  leaf.credential = mls::Credential::basic(keys.identity);
  leaf.capabilities = std::move(capabilities);
  return leaf;
}

}  // namespace nalvek::device
