#pragma once
// One MLS device: its identity, its Ed25519 signature key pair and the key store that holds the
// private keys of its key packages and the state of every group it belongs to.
#include <cstdint>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "device/key_packages.h"
#include "device/key_store.h"

namespace nalvek::device {

inline constexpr std::size_t kMaxIdentitySize = 64;

class Device {
 public:
  // A new device with a fresh signature key pair; the identity must be 1 to 64 bytes.
  static Result<Device> create(ByteView identity);
  // A device from saved state; any fault of the state is DamagedState.
  static Result<Device> restore(ByteView state);

  // The saved-state bytes; identical for identical state.
  Bytes export_state() const;
  // The basic Credential (RFC 9420) carrying the identity.
  Bytes credential() const;
  const Bytes& signature_key() const { return public_key_; }
  const Bytes& identity() const { return identity_; }

  // min(count, 100) ordinary key packages; their private keys go into the key store.
  Result<std::vector<Bytes>> key_packages(uint32_t count);
  Result<Bytes> last_resort_key_package();
  // Reads and validates a claimed key package; the device is not touched.
  Result<KeyPackageOwner> key_package_owner(ByteView key_package) const;

 private:
  DeviceKeys keys() const { return {identity_, public_key_, private_seed_}; }

  Device(Bytes identity, Bytes public_key, SecretBytes private_seed, KeyStore store)
      : identity_(std::move(identity)),
        public_key_(std::move(public_key)),
        private_seed_(std::move(private_seed)),
        store_(std::move(store)) {}

  Bytes identity_;
  Bytes public_key_;
  SecretBytes private_seed_;
  KeyStore store_;
};

}  // namespace nalvek::device
