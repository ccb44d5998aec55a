#pragma once
// The leaf node this device presents in its key packages.
#include "crypto/bytes.h"
#include "mls/leaf_node.h"

namespace nalvek::device {

// The device's own keys, borrowed from the Device for one operation.
struct DeviceKeys {
  ByteView identity;
  ByteView signature_key;
  ByteView signature_seed;
};

// Key packages: MLS 1.0, ciphersuite 0x0001, the last_resort extension, basic credentials.
mls::Capabilities key_package_capabilities();

// An unsigned leaf with the device's credential and signature key and no extensions; the caller
// sets the source and its fields.
mls::LeafNode device_leaf(const DeviceKeys& keys, mls::Capabilities capabilities, ByteView encryption_key);

}  // namespace nalvek::device
