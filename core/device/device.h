#pragma once
// One MLS device: its identity, its Ed25519 signature key pair and the key store that holds the
// private keys of its key packages and the state of every group it belongs to.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "device/key_packages.h"
#include "device/key_store.h"
#include "device/records.h"
#include "device/state_format.h"
#include "mls/group.h"

namespace nalvek::device {

inline constexpr std::size_t kMaxIdentitySize = 64;
inline constexpr std::size_t kMaxExportLabelSize = 64;
inline constexpr uint32_t kMaxExportLength = 64;

struct ExternalJoinResult {
  Bytes group_id;
  Bytes commit;
};

struct Processed {
  Bytes group_id;
  mls::Received received;
};

// A group or key package part handed to restore_parts; empty bytes: the step looked for it and
// it is not saved.
struct PartSlot {
  PartKind kind;
  ByteView id;
  ByteView bytes;
};

// A saved part: the device part (empty id), a group's or a key package's. Empty bytes in a
// change: the record is gone. The bytes hold secrets and are wiped with the part.
struct Part {
  Part(PartKind kind, Bytes id, Bytes bytes) : kind(kind), id(std::move(id)), bytes(std::move(bytes)) {}
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  Part(Part&&) noexcept = default;
  Part& operator=(Part&&) noexcept = default;
  ~Part() { secure_zero(bytes.data(), bytes.size()); }

  PartKind kind;
  Bytes id;
  Bytes bytes;
};

class Device {
 public:
  // A new device with a fresh signature key pair; the identity must be 1 to 64 bytes.
  static Result<Device> create(ByteView identity);
  // A device from saved state; any fault of the state is DamagedState.
  static Result<Device> restore(ByteView state);
  // A device from its device part and the group and key package parts one step needs; any
  // fault, a part under another slot's id included, is DamagedState. Operations on a group or
  // key package outside the slots fail instead of taking it for absent.
  static Result<Device> restore_parts(ByteView device_part, const std::vector<PartSlot>& slots);

  // The saved-state bytes; identical for identical state.
  Bytes export_state() const;
  // The parts changed since the device was created or restored: the device part first when it
  // changed, then each changed group or key package (empty bytes when it was removed).
  std::vector<Part> export_changes() const;
  // Every part of the device as it is now.
  std::vector<Part> export_parts() const;
  // The basic Credential (RFC 9420) carrying the identity.
  Bytes credential() const;
  const Bytes& signature_key() const { return public_key_; }
  const Bytes& identity() const { return identity_; }

  // min(count, 100) ordinary key packages; their private keys go into the key store.
  Result<std::vector<Bytes>> key_packages(uint32_t count);
  Result<Bytes> last_resort_key_package();
  // Reads and validates a claimed key package; the device is not touched.
  Result<KeyPackageOwner> key_package_owner(ByteView key_package) const;

  // Group operations. Every group lives as one record of the key store; an operation naming a
  // group that is not stored fails with UnknownGroup, and a failed operation stores nothing.
  Result<void> create_group(ByteView group_id);
  Result<mls::AddResult> add_members(ByteView group_id, const std::vector<ByteView>& key_packages);
  Result<Bytes> remove_members(ByteView group_id, const std::vector<ByteView>& signature_keys);
  Result<Bytes> join(ByteView welcome);
  Result<ExternalJoinResult> join_external(ByteView group_info);
  Result<Bytes> group_info(ByteView group_id) const;
  Result<Processed> process(ByteView message);
  Result<Bytes> encrypt(ByteView group_id, ByteView plaintext);
  Result<uint64_t> epoch(ByteView group_id) const;
  Result<SecretBytes> export_secret(ByteView group_id, std::string_view label, uint32_t length) const;
  Result<std::vector<mls::Member>> members(ByteView group_id) const;
  Result<uint64_t> merge_pending_commit(ByteView group_id);
  Result<void> discard_pending_commit(ByteView group_id);
  Result<void> forget_group(ByteView group_id);

 private:
  DeviceKeys keys() const { return {identity_, public_key_, private_seed_}; }
  mls::Signer signer() const;
  bool loaded(ByteView record_key) const { return !loaded_ || loaded_->contains(record_key); }
  Result<bool> has_group(ByteView group_id) const;
  Result<mls::Group> load_group(ByteView group_id) const;
  Result<void> store_group(const mls::Group& group);

  Device(Bytes identity, Bytes public_key, SecretBytes private_seed, KeyStore store)
      : identity_(std::move(identity)),
        public_key_(std::move(public_key)),
        private_seed_(std::move(private_seed)),
        store_(std::move(store)) {}

  static Result<Device> from_saved(SavedState saved);
  Part device_part() const;
  Part record_part(ByteView key) const;
  void put_key_package(const Bytes& ref, const KeyPackageRecord& record);

  Bytes identity_;
  Bytes public_key_;
  SecretBytes private_seed_;
  KeyStore store_;
  // Restored from parts: the keys of the group and key package records given (saved or known to
  // be absent). Unset: the whole state is here.
  std::optional<KeyStore::Keys> loaded_;
};

}  // namespace nalvek::device
