/*
 * Writes and reads the saved device state, whole or in parts. The whole state and the device part
 * share one encoder and one decoder, which differ only in the version byte and in a filter over
 * record keys. The encoder skips records the filter rejects, while the decoder treats one as
 * damage. Record parts carry the same version byte as the device part, so that byte alone does not
 * tell the two apart; the caller must know which it is reading.
 */
#include "device/state_format.h"

#include "device/records.h"

namespace nalvek::device {
namespace {

// Big-endian: 258 is written as 0, 0, 1, 2. The value must fit in 32 bits, since the cast drops
// anything higher.
void put_u32(Bytes& out, std::size_t value) {
  const auto v = static_cast<uint32_t>(value);
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_field(Bytes& out, ByteView field) {
  put_u32(out, field.size());
  out.insert(out.end(), field.begin(), field.end());
}

// A bounds-checked cursor whose reads return false when the data runs out. pos_ never passes the
// end, so remaining() cannot wrap. A failed field read may already have consumed its length, so
// reading must stop at the first failure.
class StateReader {
 public:
  explicit StateReader(ByteView data) : data_(data) {}

  bool u8(uint8_t& out) {
    if (remaining() < 1) return false;
    out = data_[pos_++];
    return true;
  }
  bool u32(uint32_t& out) {
    if (remaining() < 4) return false;
    out = static_cast<uint32_t>(data_[pos_]) << 24 | static_cast<uint32_t>(data_[pos_ + 1]) << 16 |
          static_cast<uint32_t>(data_[pos_ + 2]) << 8 | static_cast<uint32_t>(data_[pos_ + 3]);
    pos_ += 4;
    return true;
  }
  bool field(ByteView& out) {
    uint32_t length = 0;
    // Comparing the length with what remains, rather than adding it to pos_, means a huge claimed
    // length cannot overflow.
    if (!u32(length) || remaining() < length) return false;
    out = data_.subspan(pos_, length);
    pos_ += length;
    return true;
  }
  bool field(Bytes& out) {
    ByteView view;
    if (!field(view)) return false;
    out.assign(view.begin(), view.end());
    return true;
  }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Both forms of the identity-and-store layout, under their own version byte, with the entries
// that `keep` accepts.
template <class Keep>
Bytes encode_store(uint8_t version, ByteView identity, ByteView public_key, const KeyStore& store, Keep&& keep) {
  // The fixed part is the version byte, two length-prefixed fields and the entry count: a 5-byte
  // identity and a 32-byte key give 1 + 4 + 5 + 4 + 32 + 4 = 50. Each kept entry adds 8 for its
  // two lengths. The exact size avoids regrowth, which would leave copies of private keys in freed
  // memory.
  std::size_t size = 1 + 4 + identity.size() + 4 + public_key.size() + 4;
  std::size_t count = 0;
  // The count is written ahead of the entries, hence this first pass; keep must give the same
  // answers in both passes.
  for (const auto& [key, value] : store.entries()) {
    if (!keep(key)) continue;
    size += 8 + key.size() + value.size();
    ++count;
  }
  Bytes out;
  out.reserve(size);
  out.push_back(version);
  put_field(out, identity);
  put_field(out, public_key);
  put_u32(out, count);
  for (const auto& [key, value] : store.entries()) {
    if (!keep(key)) continue;
    put_field(out, key);
    put_field(out, value);
  }
  return out;
}

bool of_device_part(ByteView key) {
  ByteView id;
  return part_of_record(key, id) == PartKind::Device;
}

template <class Keep>
Result<SavedState> decode_store(ByteView bytes, uint8_t expected_version, Keep&& keep) {
  StateReader in(bytes);
  SavedState state;
  uint8_t version = 0;
  uint32_t count = 0;
  if (!in.u8(version) || version != expected_version) return damaged_state();
  if (!in.field(state.identity) || !in.field(state.public_key) || !in.u32(count)) {
    return damaged_state();
  }
  // The store is a node map, so nothing is reserved for the claimed count; a key that occurs
  // twice keeps the later value.
  for (uint32_t i = 0; i < count; ++i) {
    Bytes key;
    Bytes value;
    // A truncated entry or a misplaced record, such as a group record in a device part, fails the
    // whole decode instead of being skipped.
    if (!in.field(key) || !in.field(value) || !keep(key)) return damaged_state();
    state.store.put(std::move(key), std::move(value));
  }
  // Bytes left after the last entry mean the count and the content disagree.
  if (in.remaining() != 0) return damaged_state();
  // Every put above marked its key as changed; without this, a freshly loaded store would report
  // all its records as needing to be saved.
  state.store.forget_changes();
  return state;
}

}  // namespace

Bytes encode_state(ByteView identity, ByteView public_key, const KeyStore& store) {
  return encode_store(kStateVersion, identity, public_key, store, [](ByteView) { return true; });
}

Result<SavedState> decode_state(ByteView bytes) {
  return decode_store(bytes, kStateVersion, [](ByteView) { return true; });
}

Bytes encode_device_part(ByteView identity, ByteView public_key, const KeyStore& store) {
  return encode_store(kPartsVersion, identity, public_key, store, of_device_part);
}

Result<SavedState> decode_device_part(ByteView bytes) { return decode_store(bytes, kPartsVersion, of_device_part); }

Bytes encode_record_part(ByteView key, ByteView value) {
  Bytes out;
  // One version byte plus two 4-byte lengths.
  out.reserve(1 + 8 + key.size() + value.size());
  out.push_back(kPartsVersion);
  put_field(out, key);
  put_field(out, value);
  return out;
}

// Checks the layout only: any key is accepted, even one of the device part, so the caller has to
// classify it with part_of_record.
Result<RecordPart> decode_record_part(ByteView bytes) {
  StateReader in(bytes);
  uint8_t version = 0;
  RecordPart part;
  if (!in.u8(version) || version != kPartsVersion || !in.field(part.key) || !in.field(part.value) ||
      in.remaining() != 0) {
    return damaged_state();
  }
  return part;
}

}  // namespace nalvek::device
