#include "tls/codec.h"

namespace nalvek::tls {

Error malformed() { return unreadable_message(); }

void Writer::u8(uint8_t value) { out_.push_back(value); }

void Writer::u16(uint16_t value) {
  out_.push_back(static_cast<uint8_t>(value >> 8));
  out_.push_back(static_cast<uint8_t>(value));
}

void Writer::u32(uint32_t value) {
  u16(static_cast<uint16_t>(value >> 16));
  u16(static_cast<uint16_t>(value));
}

void Writer::u64(uint64_t value) {
  u32(static_cast<uint32_t>(value >> 32));
  u32(static_cast<uint32_t>(value));
}

void Writer::raw(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

void Writer::length(std::size_t value) {
  if (value > kMaxVectorLength) {
    failed_ = true;
    return;
  }
  const uint32_t v = static_cast<uint32_t>(value);
  if (v < (1u << 6)) {
    u8(static_cast<uint8_t>(v));
  } else if (v < (1u << 14)) {
    u16(static_cast<uint16_t>(0x4000 | v));
  } else {
    u32(0x80000000u | v);
  }
}

void Writer::opaque(ByteView bytes) {
  length(bytes.size());
  raw(bytes);
}

Result<Bytes> Writer::finish() && {
  if (failed_) return core_failure("value too large to encode");
  return std::move(out_);
}

Result<ByteView> Reader::raw(std::size_t count) {
  if (count > remaining()) return malformed();
  ByteView view = data_.subspan(pos_, count);
  pos_ += count;
  return view;
}

Result<uint8_t> Reader::u8() {
  if (remaining() < 1) return malformed();
  return data_[pos_++];
}

Result<uint16_t> Reader::u16() {
  if (remaining() < 2) return malformed();
  uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

Result<uint32_t> Reader::u32() {
  if (remaining() < 4) return malformed();
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_ + i];
  pos_ += 4;
  return v;
}

Result<uint64_t> Reader::u64() {
  if (remaining() < 8) return malformed();
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | data_[pos_ + i];
  pos_ += 8;
  return v;
}

Result<uint32_t> Reader::length() {
  if (remaining() < 1) return malformed();
  const uint8_t first = data_[pos_];
  const unsigned prefix = first >> 6;
  if (prefix == 3) return malformed();
  const std::size_t size = std::size_t{1} << prefix;
  if (remaining() < size) return malformed();
  uint32_t v = first & 0x3f;
  for (std::size_t i = 1; i < size; ++i) v = (v << 8) | data_[pos_ + i];
  // The value must not fit the next shorter form.
  if (prefix >= 1 && v < (1u << (8 * (size / 2) - 2))) return malformed();
  pos_ += size;
  return v;
}

Result<ByteView> Reader::opaque() {
  auto n = length();
  if (!n.ok()) return n.take_error();
  return raw(n.value());
}

Result<Bytes> Reader::opaque_bytes() {
  auto view = opaque();
  if (!view.ok()) return view.take_error();
  return Bytes(view.value().begin(), view.value().end());
}

Result<Reader> Reader::vector() {
  auto body = opaque();
  if (!body.ok()) return body.take_error();
  return Reader(body.value());
}

Result<ByteView> Reader::encoded_vector() {
  const std::size_t start = pos_;
  TRY(opaque());
  return data_.subspan(start, pos_ - start);
}

Result<void> Reader::finish() const {
  if (!empty()) return malformed();
  return {};
}

}  // namespace nalvek::tls
