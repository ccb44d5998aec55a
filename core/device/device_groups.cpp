// The group operations of a Device over the MLS engine; the state of each group is one record.
#include <algorithm>
#include <optional>

#include "device/clock.h"
#include "device/device.h"
#include "device/records.h"

namespace nalvek::device {
namespace {

// Shared by create_group and join, which both refuse to replace a stored group.
Error group_exists() { return core_failure("a group with this id is already stored"); }
// The step that restored this object did not give it the record: whether it exists is unknown.
Error group_not_loaded() { return core_failure("the group was not loaded for this operation"); }
// Returned by join when a key package named in the welcome was not restored, which is different
// from the device not having it.
Error key_package_not_loaded() { return core_failure("the key package was not loaded for this operation"); }

}  // namespace

mls::Signer Device::signer() const { return {mls::Credential::basic(identity_), public_key_, private_seed_}; }

// Keeps three answers apart: present, absent and not loaded. A group outside the restored part
// gives an error instead of false, so create_group, join and join_external cannot take it for a
// free id and write over its record.
Result<bool> Device::has_group(ByteView group_id) const {
  const Bytes key = group_record_key(group_id);
  if (!loaded(key)) return group_not_loaded();
  return store_.contains(key);
}

// Rebuilds a working copy of the group from its record on each call. Changes the engine makes to
// that copy last only if the caller passes it to store_group, so an operation that fails before
// then leaves the stored state as it was.
Result<mls::Group> Device::load_group(ByteView group_id) const {
  const Bytes key = group_record_key(group_id);
  if (!loaded(key)) return group_not_loaded();
  const Bytes* record = store_.find(key);
  if (!record) return unknown_group();
  // The result is a view into the stored record just past its version byte, so the record must
  // stay in place until deserialize has run.
  TRY_ASSIGN(ByteView serialized, decode_group_record(*record));
  auto group = mls::Group::deserialize(serialized);
  if (!group.ok()) return core_failure("stored group state is damaged: " + group.error().message);
  return group;
}

// Serializes before touching the store, so a failure here keeps the previous record. A successful
// put wipes the value it replaces.
Result<void> Device::store_group(const mls::Group& group) {
  TRY_ASSIGN(Bytes serialized, group.serialize());
  store_.put(group_record_key(group.group_id()), encode_group_record(serialized));
  // The record holds its own copy of these bytes, and this plain buffer would otherwise leave
  // group secrets in freed memory.
  secure_zero(serialized.data(), serialized.size());
  return {};
}

Result<void> Device::create_group(ByteView group_id) {
  TRY_ASSIGN(bool exists, has_group(group_id));
  if (exists) return group_exists();
  TRY_ASSIGN(auto group, mls::Group::create(group_id, signer(), now_seconds()));
  return store_group(group);
}

// Parses the packages here only to pick the right error; the engine gets the raw bytes. The
// changed group is stored before the result is returned, so the caller never gets a result whose
// group state failed to store.
Result<mls::AddResult> Device::add_members(ByteView group_id, const std::vector<ByteView>& key_packages) {
  TRY_ASSIGN(auto group, load_group(group_id));
  // Every package must parse before any is judged, so unreadable bytes win over invalid ones
  // (a package of another version among them); the engine then validates each (an empty list
  // included).
  std::vector<Bytes> packages;
  // Holds the first refusal that is not UnreadableMessage while the loop goes on. For a list of a
  // package of another version followed by garbage, the first sets this and the second returns
  // UnreadableMessage at once; without the garbage, this error is returned after the loop.
  std::optional<Error> refused;
  for (ByteView package : key_packages) {
    auto parsed = parse_key_package(package);
    if (!parsed.ok()) {
      if (parsed.error().kind == ErrorKind::UnreadableMessage) return parsed.take_error();
      if (!refused) refused = parsed.take_error();
    }
    packages.emplace_back(package.begin(), package.end());
  }
  if (refused) return std::move(*refused);
  TRY_ASSIGN(auto added, group.add_members(packages, signer(), now_seconds()));
  TRY(store_group(group));
  return added;
}

// Turns signature keys into leaf indices. Keys that match no member are ignored as long as at
// least one other matches: with keys A and X where only A is a member, A's leaf is removed and X
// goes unreported.
Result<Bytes> Device::remove_members(ByteView group_id, const std::vector<ByteView>& signature_keys) {
  TRY_ASSIGN(auto group, load_group(group_id));
  std::vector<uint32_t> leaves;
  TRY_ASSIGN(const std::vector<mls::Member> members, group.members());
  // Walking the members rather than the given keys adds each leaf at most once, even if the caller
  // repeats a key.
  for (const mls::Member& member : members) {
    // The device's own leaf is never picked, so a call naming only its own key ends in "no such
    // members".
    if (member.signature_key == public_key_) continue;
    const bool named = std::any_of(signature_keys.begin(), signature_keys.end(), [&](ByteView key) {
      // With both ends given, the comparison also covers length, so a key that is merely a prefix
      // of a member's key does not match.
      return std::equal(key.begin(), key.end(), member.signature_key.begin(), member.signature_key.end());
    });
    if (named) leaves.push_back(member.leaf_index);
  }
  if (leaves.empty()) return core_failure("no such members");
  TRY_ASSIGN(Bytes commit, group.remove_members(leaves, signer(), now_seconds()));
  TRY(store_group(group));
  return commit;
}

// Finds the first key package the welcome names that this device holds, joins with its private
// keys, stores the group and only then uses up the package.
Result<Bytes> Device::join(ByteView welcome) {
  TRY_ASSIGN(auto refs, mls::welcome_key_package_refs(welcome));
  const Bytes* record = nullptr;
  Bytes record_key;
  for (const Bytes& ref : refs) {
    record_key = key_package_record_key(ref);
    // An unloaded reference ends the search even if a later one might match, because it is unknown
    // whether this one belongs to the device.
    if (!loaded(record_key)) return key_package_not_loaded();
    // On a match record_key keeps the key of the found record, which the erase at the end needs.
    if ((record = store_.find(record_key))) break;
  }
  if (!record) return core_failure("the welcome names no key package of this device");
  TRY_ASSIGN(auto stored, decode_key_package_record(*record));
  auto package = mls::KeyPackage::decode(stored.key_package);
  if (!package.ok()) return core_failure("stored key package record is damaged");
  // Only the private keys are moved out of stored; its last_resort flag is still read below.
  const mls::KeyPackageKeys keys{std::move(package).value(), std::move(stored.init_private_key),
                                 std::move(stored.encryption_private_key)};
  TRY_ASSIGN(auto group, mls::Group::join(welcome, keys, signer()));
  // The group id is taken from the joined group, so this check can only follow the join. Refusing
  // here leaves both the existing group and the key package record untouched.
  TRY_ASSIGN(bool exists, has_group(group.group_id()));
  if (exists) return group_exists();
  // Storing comes before the erase: if it fails, the key package is still there and the same
  // welcome can be tried again.
  TRY(store_group(group));
  // An ordinary package serves one welcome; the last-resort package serves any number.
  if (!stored.last_resort) store_.erase(record_key);
  return group.group_id();
}

Result<ExternalJoinResult> Device::join_external(ByteView group_info) {
  TRY_ASSIGN(Bytes group_id, mls::group_info_group_id(group_info));
  // The group info carries the id, so the check runs before the engine builds a commit.
  TRY_ASSIGN(bool exists, has_group(group_id));
  if (exists) return unreadable_message();
  TRY_ASSIGN(auto joined, mls::Group::join_external(group_info, signer(), now_seconds()));
  // The commit is handed out only once the group it belongs to is stored.
  TRY(store_group(joined.group));
  return ExternalJoinResult{joined.group.group_id(), std::move(joined.commit)};
}

Result<Bytes> Device::group_info(ByteView group_id) const {
  TRY_ASSIGN(auto group, load_group(group_id));
  return group.group_info(signer());
}

// The message itself names its group, so the caller passes no id. If the engine refuses the
// message, the stored state stays at the point before it.
Result<Processed> Device::process(ByteView message) {
  TRY_ASSIGN(Bytes group_id, mls::message_group_id(message));
  TRY_ASSIGN(auto group, load_group(group_id));
  TRY_ASSIGN(auto received, group.process(message, now_seconds()));
  TRY(store_group(group));
  return Processed{std::move(group_id), std::move(received)};
}

Result<Bytes> Device::encrypt(ByteView group_id, ByteView plaintext) {
  TRY_ASSIGN(auto group, load_group(group_id));
  TRY_ASSIGN(Bytes message, group.encrypt(plaintext, signer()));
  // Encrypting uses up a key of the sender's ratchet, so the advanced state must be stored before
  // the message is released. Otherwise the next call would load the old state and encrypt with the
  // same key again.
  TRY(store_group(group));
  return message;
}

Result<uint64_t> Device::epoch(ByteView group_id) const {
  TRY_ASSIGN(auto group, load_group(group_id));
  return group.epoch();
}

Result<SecretBytes> Device::export_secret(ByteView group_id, std::string_view label, uint32_t length) const {
  // Bad requests are refused before the group is loaded, so they fail the same way whether or not
  // the group exists.
  if (label.empty() || label.size() > kMaxExportLabelSize || length == 0 || length > kMaxExportLength) {
    return core_failure("bad export request");
  }
  TRY_ASSIGN(auto group, load_group(group_id));
  // The cast keeps the length intact only while kMaxExportLength is at most 65535. The exporter
  // context is always empty.
  return group.export_secret(label, {}, static_cast<uint16_t>(length));
}

Result<std::vector<mls::Member>> Device::members(ByteView group_id) const {
  TRY_ASSIGN(auto group, load_group(group_id));
  return group.members();
}

Result<uint64_t> Device::merge_pending_commit(ByteView group_id) {
  TRY_ASSIGN(auto group, load_group(group_id));
  // With nothing pending this is not an error: the current epoch is returned and the record is not
  // rewritten.
  if (!group.has_pending_commit()) return group.epoch();
  TRY_ASSIGN(uint64_t epoch, group.merge_pending_commit());
  TRY(store_group(group));
  return epoch;
}

Result<void> Device::discard_pending_commit(ByteView group_id) {
  TRY_ASSIGN(auto group, load_group(group_id));
  TRY(group.discard_pending_commit());
  return store_group(group);
}

// Succeeds for a group that is loaded but absent, since erasing a missing key does nothing. One
// that was not loaded is refused, because its record could still exist outside this store.
Result<void> Device::forget_group(ByteView group_id) {
  const Bytes key = group_record_key(group_id);
  if (!loaded(key)) return group_not_loaded();
  store_.erase(key);
  return {};
}

}  // namespace nalvek::device
