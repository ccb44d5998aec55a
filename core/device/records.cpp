/*
 * Builds the store keys of the three record kinds and converts their values to and from bytes.
 * Each key is a text prefix followed by raw id bytes, and part_of_record reads that prefix back to
 * decide which saved part a record belongs to. Each value opens with the same version byte, which
 * its decoder checks before using the rest. Any decoding failure becomes one "record is damaged"
 * error that names the kind of record but not the cause.
 */
#include "device/records.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/ed25519.h"
#include "tls/codec.h"

namespace nalvek::device {
namespace {

// Shared by all three record kinds and compared for equality, so changing it makes every decoder
// refuse records already saved unless the old value is handled too.
constexpr uint8_t kRecordVersion = 1;

// These two prefixes both build keys and classify them. The signature key prefix is not among them
// because its records fall to the device part by default.
constexpr std::string_view kGroupPrefix = "group/";
constexpr std::string_view kKeyPackagePrefix = "key_package/";

Bytes prefixed(std::string_view prefix, ByteView name) {
  Bytes key(prefix.begin(), prefix.end());
  key.insert(key.end(), name.begin(), name.end());
  return key;
}

Error bad_record(std::string_view what) { return core_failure("stored " + std::string(what) + " record is damaged"); }

// Record fields are small, so a vector header never overflows and finish() cannot fail.
Bytes finish(tls::Writer&& w) { return std::move(w).finish().value(); }

}  // namespace

Bytes signature_key_record_key(ByteView public_key) { return prefixed("signature_key/", public_key); }
Bytes key_package_record_key(ByteView key_package_ref) { return prefixed(kKeyPackagePrefix, key_package_ref); }
Bytes group_record_key(ByteView group_id) { return prefixed(kGroupPrefix, group_id); }

// A key "group/" plus a 3-byte id has 9 bytes and gives Group with the last 3 as id; a bare
// "group/" gives Group with an empty id. Any unknown prefix counts as Device. The id is a view
// into record_key and lives no longer than it.
PartKind part_of_record(ByteView record_key, ByteView& id) {
  for (auto [prefix, kind] : {std::pair{kGroupPrefix, PartKind::Group}, {kKeyPackagePrefix, PartKind::KeyPackage}}) {
    if (record_key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), record_key.begin())) {
      id = record_key.subspan(prefix.size());
      return kind;
    }
  }
  id = {};
  return PartKind::Device;
}

// Only Group and KeyPackage records can be named by an id alone, so kind must be one of these two.
Bytes record_key_of(PartKind kind, ByteView id) {
  return kind == PartKind::Group ? group_record_key(id) : key_package_record_key(id);
}

Bytes encode_signature_key_record(const SignatureKeyRecord& record) {
  tls::Writer w;
  w.u8(kRecordVersion);
  w.u16(kSignatureSchemeEd25519);
  w.opaque(record.private_seed);
  w.opaque(record.public_key);
  return finish(std::move(w));
}

Result<SignatureKeyRecord> decode_signature_key_record(ByteView value) {
  tls::Reader r(value);
  auto version = r.u8();
  auto scheme = r.u16();
  if (!version.ok() || version.value() != kRecordVersion || !scheme.ok() || scheme.value() != kSignatureSchemeEd25519) {
    return bad_record("signature key");
  }
  auto seed = r.opaque();
  auto public_key = r.opaque_bytes();
  if (!seed.ok() || !public_key.ok() || !r.finish().ok()) return bad_record("signature key");
  SignatureKeyRecord record{SecretBytes(seed.value()), std::move(public_key).value()};
  // Deriving the public key again from the seed catches a record whose halves do not belong
  // together, which would otherwise produce signatures that fail under the stored public key.
  auto derived = crypto::ed25519_public(record.private_seed);
  // The sizes must be compared first, because the std::equal below reads as many bytes from the
  // record as the derived key has.
  if (!derived.ok() || ByteView(derived.value()).size() != record.public_key.size() ||
      !std::equal(derived.value().begin(), derived.value().end(), record.public_key.begin())) {
    return bad_record("signature key");
  }
  return record;
}

Bytes encode_key_package_record(const KeyPackageRecord& record) {
  tls::Writer w;
  w.u8(kRecordVersion);
  w.u8(record.last_resort ? 1 : 0);
  w.opaque(record.key_package);
  w.opaque(record.init_private_key);
  w.opaque(record.encryption_private_key);
  return finish(std::move(w));
}

Result<KeyPackageRecord> decode_key_package_record(ByteView value) {
  tls::Reader r(value);
  auto version = r.u8();
  auto last_resort = r.u8();
  // A flag other than 0 or 1 is refused rather than read as true.
  if (!version.ok() || version.value() != kRecordVersion || !last_resort.ok() || last_resort.value() > 1) {
    return bad_record("key package");
  }
  auto key_package = r.opaque_bytes();
  auto init_key = r.opaque();
  auto encryption_key = r.opaque();
  if (!key_package.ok() || !init_key.ok() || !encryption_key.ok() || !r.finish().ok()) {
    return bad_record("key package");
  }
  return KeyPackageRecord{last_resort.value() == 1, std::move(key_package).value(), SecretBytes(init_key.value()),
                          SecretBytes(encryption_key.value())};
}

Bytes encode_group_record(ByteView serialized_group) {
  Bytes value;
  // The exact size is reserved so the buffer never regrows, which would leave a copy of group
  // secrets in freed memory.
  value.reserve(1 + serialized_group.size());
  value.push_back(kRecordVersion);
  value.insert(value.end(), serialized_group.begin(), serialized_group.end());
  return value;
}

// Returns a view into value, not a copy. A record of the version byte alone passes with an empty
// body, which is left for the engine to judge.
Result<ByteView> decode_group_record(ByteView value) {
  if (value.empty() || value[0] != kRecordVersion) return bad_record("group");
  return value.subspan(1);
}

}  // namespace nalvek::device
