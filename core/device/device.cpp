/*
 * A device is created, saved and restored here, as one state or as separate parts. create stores
 * the signature key pair as a record, and from_saved, which both restore paths use, recovers the
 * seed from it. Later changes collect in the key store until export_changes turns them into parts.
 */
#include "device/device.h"

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "device/clock.h"
#include "tls/codec.h"

namespace nalvek::device {
namespace {

bool valid_identity(ByteView identity) { return !identity.empty() && identity.size() <= kMaxIdentitySize; }

}  // namespace

Result<Device> Device::create(ByteView identity) {
  if (!valid_identity(identity)) return core_failure("identity must be 1-64 bytes");
  SecretBytes seed(crypto::kEd25519SeedSize);
  TRY(crypto::random_bytes(seed.span()));
  TRY_ASSIGN(auto public_key, crypto::ed25519_public(seed));
  Bytes public_bytes(public_key.begin(), public_key.end());
  KeyStore store;
  // The record is encoded before the next statement moves seed and public_bytes away.
  store.put(signature_key_record_key(public_bytes), encode_signature_key_record({seed, public_bytes}));
  return Device(Bytes(identity.begin(), identity.end()), std::move(public_bytes), std::move(seed), std::move(store));
}

Result<Device> Device::from_saved(SavedState s) {
  if (!valid_identity(s.identity) || s.public_key.size() != crypto::kEd25519PublicKeySize) {
    return damaged_state();
  }
  const Bytes* record = s.store.find(signature_key_record_key(s.public_key));
  if (!record) return damaged_state();
  // TRY_ASSIGN is not used because a decoding error of another kind must also surface as
  // DamagedState.
  auto key_pair = decode_signature_key_record(*record);
  if (!key_pair.ok() || key_pair.value().public_key != s.public_key) return damaged_state();
  return Device(std::move(s.identity), std::move(s.public_key), std::move(key_pair.value().private_seed),
                std::move(s.store));
}

Result<Device> Device::restore(ByteView state) {
  TRY_ASSIGN(SavedState saved, decode_state(state));
  return from_saved(std::move(saved));
}

Result<Device> Device::restore_parts(ByteView device_part, const std::vector<PartSlot>& slots) {
  TRY_ASSIGN(SavedState saved, decode_device_part(device_part));
  KeyStore::Keys loaded;
  for (const PartSlot& slot : slots) {
    // The device part has its own argument, so it is refused as a slot.
    if (slot.kind == PartKind::Device) return damaged_state();
    Bytes key = record_key_of(slot.kind, slot.id);
    if (!slot.bytes.empty()) {
      TRY_ASSIGN(RecordPart part, decode_record_part(slot.bytes));
      // A part saved for one record and found under another's place is refused.
      if (!std::equal(part.key.begin(), part.key.end(), key.begin(), key.end())) return damaged_state();
      saved.store.put(key, Bytes(part.value.begin(), part.value.end()));
    }
    // The key is noted even when the slot is empty. This lets loaded() tell a record known to be
    // absent from one that was never supplied.
    loaded.insert(std::move(key));
  }
  // Filling the store above counts as changing it; without this, export_changes would report
  // records that were only loaded.
  saved.store.forget_changes();
  TRY_ASSIGN(Device device, from_saved(std::move(saved)));
  // Until this is set, the device counts as holding its whole state.
  device.loaded_ = std::move(loaded);
  return device;
}

Bytes Device::export_state() const { return encode_state(identity_, public_key_, store_); }

Part Device::device_part() const {
  return Part(PartKind::Device, {}, encode_device_part(identity_, public_key_, store_));
}

Part Device::record_part(ByteView key) const {
  ByteView id;
  const PartKind kind = part_of_record(key, id);
  const Bytes* value = store_.find(key);
  // A record no longer in the store yields empty bytes, which tells the receiver that it was
  // removed.
  return Part(kind, Bytes(id.begin(), id.end()), value ? encode_record_part(key, *value) : Bytes{});
}

std::vector<Part> Device::export_changes() const {
  std::vector<Part> parts;
  // Several changed records can belong to the device part, so they only raise a flag and the part
  // is written once.
  bool device_changed = false;
  for (const Bytes& key : store_.changed()) {
    ByteView id;
    if (part_of_record(key, id) == PartKind::Device) {
      device_changed = true;
    } else {
      parts.push_back(record_part(key));
    }
  }
  if (device_changed) parts.insert(parts.begin(), device_part());
  return parts;
}

std::vector<Part> Device::export_parts() const {
  std::vector<Part> parts;
  parts.push_back(device_part());
  for (const auto& entry : store_.entries()) {
    ByteView id;
    // Records of the device kind are left to device_part, added above.
    if (part_of_record(entry.first, id) != PartKind::Device) parts.push_back(record_part(entry.first));
  }
  return parts;
}

Bytes Device::credential() const {
  tls::Writer w;
  mls::Credential::basic(identity_).write(w);
  // An identity of at most 64 bytes always fits its header.
  return std::move(w).finish().value();
}

Result<std::vector<Bytes>> Device::key_packages(uint32_t count) {
  // A larger request is cut down, not refused, and 0 gives an empty list.
  const uint32_t wanted = count < kMaxKeyPackagesPerCall ? count : kMaxKeyPackagesPerCall;
  // Read once so that all packages of the call are made for the same time.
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
    put_key_package(package.ref, package.record);
    packages.push_back(std::move(package.encoded));
  }
  return packages;
}

Result<Bytes> Device::last_resort_key_package() {
  // Unlike in key_packages, the flag is true here, for a last-resort package.
  TRY_ASSIGN(auto package, make_key_package(keys(), true, now_seconds()));
  put_key_package(package.ref, package.record);
  // A member is not moved implicitly on return, so the move is spelled out.
  return std::move(package.encoded);
}

void Device::put_key_package(const Bytes& ref, const KeyPackageRecord& record) {
  Bytes key = key_package_record_key(ref);
  // A new package is known to this object, whatever it was restored from.
  if (loaded_) loaded_->insert(key);
  store_.put(std::move(key), encode_key_package_record(record));
}

Result<KeyPackageOwner> Device::key_package_owner(ByteView key_package) const {
  // The namespace is needed: the bare name would find this method instead of the free function.
  return device::key_package_owner(key_package, now_seconds());
}

}  // namespace nalvek::device
