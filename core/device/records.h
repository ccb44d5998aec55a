#pragma once
// Keys and values of the key store's records. Every value starts with a record version so that a
// later release can still read what an earlier one saved.

#include "crypto/bytes.h"
#include "crypto/result.h"

namespace nalvek::device {

inline constexpr uint16_t kSignatureSchemeEd25519 = 0x0807;

// "signature_key/" + public key: the device's Ed25519 key pair.
Bytes signature_key_record_key(ByteView public_key);
// "key_package/" + KeyPackageRef: the private keys of a key package not yet used by a welcome.
Bytes key_package_record_key(ByteView key_package_ref);
// "group/" + group id: the whole state of one group.
Bytes group_record_key(ByteView group_id);

// The saved part a record belongs to: its group's, its key package's, or the device part.
enum class PartKind : uint8_t { Device = 0, Group = 1, KeyPackage = 2 };
// `id` is set to the group id or KeyPackageRef in the key (empty for the device part).
PartKind part_of_record(ByteView record_key, ByteView& id);
// The key of a group's or key package's record.
Bytes record_key_of(PartKind kind, ByteView id);

struct SignatureKeyRecord {
  SecretBytes private_seed;
  Bytes public_key;
};
Bytes encode_signature_key_record(const SignatureKeyRecord& record);
// Fails unless the record is well formed, of scheme Ed25519, and its seed yields its public key.
Result<SignatureKeyRecord> decode_signature_key_record(ByteView value);

struct KeyPackageRecord {
  bool last_resort = false;
  Bytes key_package;  // the encoded KeyPackage, for locating this device's leaf on joining
  SecretBytes init_private_key;
  SecretBytes encryption_private_key;
};
Bytes encode_key_package_record(const KeyPackageRecord& record);
Result<KeyPackageRecord> decode_key_package_record(ByteView value);

// A group's record: the record version, then the engine's serialized group state.
Bytes encode_group_record(ByteView serialized_group);
Result<ByteView> decode_group_record(ByteView value);

}  // namespace nalvek::device
