#include "device/device.h"

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "device/clock.h"
#include "device/records.h"
#include "device/state_format.h"
#include "tls/codec.h"

namespace nalvek::device {
namespace {

bool valid_identity(ByteView identity) {
  return !identity.empty() && identity.size() <= kMaxIdentitySize;
}

}  // namespace

Result<Device> Device::create(ByteView identity) {
  if (!valid_identity(identity)) return core_failure("identity must be 1-64 bytes");
  SecretBytes seed(crypto::kEd25519SeedSize);
  TRY(crypto::random_bytes(seed.span()));
  TRY_ASSIGN(auto public_key, crypto::ed25519_public(seed));
  Bytes public_bytes(public_key.begin(), public_key.end());
  KeyStore store;
  store.put(signature_key_record_key(public_bytes),
            encode_signature_key_record({seed, public_bytes}));
  return Device(Bytes(identity.begin(), identity.end()), std::move(public_bytes), std::move(seed),
                std::move(store));
}

Result<Device> Device::restore(ByteView state) {
  auto saved = decode_state(state);
  if (!saved.ok()) return saved.take_error();
  SavedState& s = saved.value();
  if (!valid_identity(s.identity) || s.public_key.size() != crypto::kEd25519PublicKeySize) {
    return damaged_state();
  }
  const Bytes* record = s.store.find(signature_key_record_key(s.public_key));
  if (!record) return damaged_state();
  auto key_pair = decode_signature_key_record(*record);
  if (!key_pair.ok() || key_pair.value().public_key != s.public_key) return damaged_state();
  return Device(std::move(s.identity), std::move(s.public_key),
                std::move(key_pair.value().private_seed), std::move(s.store));
}

Bytes Device::export_state() const { return encode_state(identity_, public_key_, store_); }

Bytes Device::credential() const {
  tls::Writer w;
  mls::Credential::basic(identity_).write(w);
  // An identity of at most 64 bytes always fits its header.
  return std::move(w).finish().value();
}

Result<std::vector<Bytes>> Device::key_packages(uint32_t count) {
  const uint32_t wanted = count < kMaxKeyPackagesPerCall ? count : kMaxKeyPackagesPerCall;
  const uint64_t now = now_seconds();
  // All packages are made before any is stored, so a failure leaves the store as it was.
  std::vector<MadeKeyPackage> made;
  made.reserve(wanted);
  for (uint32_t i = 0; i < wanted; ++i) {
    TRY_ASSIGN(auto package, make_key_package(keys(), false, now));
    made.push_back(std::move(package));
  }
  std::vector<Bytes> packages;
  packages.reserve(wanted);
  for (MadeKeyPackage& package : made) {
    store_.put(key_package_record_key(package.ref), encode_key_package_record(package.record));
    packages.push_back(std::move(package.encoded));
  }
  return packages;
}

Result<Bytes> Device::last_resort_key_package() {
  TRY_ASSIGN(auto package, make_key_package(keys(), true, now_seconds()));
  store_.put(key_package_record_key(package.ref), encode_key_package_record(package.record));
  return std::move(package.encoded);
}

Result<KeyPackageOwner> Device::key_package_owner(ByteView key_package) const {
  return device::key_package_owner(key_package, now_seconds());
}

}  // namespace nalvek::device
