#pragma once
// Key packages of this device (RFC 9420 section 10) and the owner of a claimed one.
#include <cstdint>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "device/leaf.h"
#include "device/records.h"
#include "mls/key_package.h"

namespace nalvek::device {

inline constexpr uint32_t kMaxKeyPackagesPerCall = 100;

struct MadeKeyPackage {
  Bytes encoded;
  Bytes ref;
  KeyPackageRecord record;
};

// A fresh package with new HPKE init and encryption keys, signed by the device; a last-resort
// package carries the last_resort extension.
Result<MadeKeyPackage> make_key_package(const DeviceKeys& keys, bool last_resort, uint64_t now);

struct KeyPackageOwner {
  Bytes identity;
  Bytes signature_key;
};

// A bare KeyPackage: UnreadableMessage unless the bytes hold exactly one; a package of another
// protocol version is readable but refused (CoreFailure).
Result<mls::KeyPackage> parse_key_package(ByteView bytes);
// Parses as above and validates the package for MLS 1.0 at `now` (CoreFailure).
Result<mls::KeyPackage> read_valid_key_package(ByteView bytes, uint64_t now);
Result<KeyPackageOwner> key_package_owner(ByteView bytes, uint64_t now);

}  // namespace nalvek::device
