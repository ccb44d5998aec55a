#include "device/state_format.h"

namespace nalvek::device {
namespace {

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
  bool field(Bytes& out) {
    uint32_t length = 0;
    if (!u32(length) || remaining() < length) return false;
    out.assign(data_.begin() + pos_, data_.begin() + pos_ + length);
    pos_ += length;
    return true;
  }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

}  // namespace

Bytes encode_state(ByteView identity, ByteView public_key, const KeyStore& store) {
  std::size_t size = 1 + 4 + identity.size() + 4 + public_key.size() + 4;
  for (const auto& [key, value] : store.entries()) size += 8 + key.size() + value.size();
  Bytes out;
  out.reserve(size);
  out.push_back(kStateVersion);
  put_field(out, identity);
  put_field(out, public_key);
  put_u32(out, store.size());
  for (const auto& [key, value] : store.entries()) {
    put_field(out, key);
    put_field(out, value);
  }
  return out;
}

Result<SavedState> decode_state(ByteView bytes) {
  StateReader in(bytes);
  SavedState state;
  uint8_t version = 0;
  uint32_t count = 0;
  if (!in.u8(version) || version != kStateVersion) return damaged_state();
  if (!in.field(state.identity) || !in.field(state.public_key) || !in.u32(count)) {
    return damaged_state();
  }
  // The store is a node map, so nothing is reserved for the claimed count; a key that occurs
  // twice keeps the later value.
  for (uint32_t i = 0; i < count; ++i) {
    Bytes key;
    Bytes value;
    if (!in.field(key) || !in.field(value)) return damaged_state();
    state.store.put(std::move(key), std::move(value));
  }
  if (in.remaining() != 0) return damaged_state();
  return state;
}

}  // namespace nalvek::device
