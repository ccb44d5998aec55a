/*
 * Encodes and decodes big-endian integers and length-prefixed byte strings. The writer appends to
 * one buffer and remembers a length that was too large, which finish then reports; the reader
 * moves a position over borrowed bytes and returns an error at once. A length takes 1, 2 or 4
 * bytes, told by the top two bits of the first, and both sides keep to the shortest form.
 */
#include "tls/codec.h"

namespace nalvek::tls {

Error malformed() { return unreadable_message(); }

namespace {

// The minimal header of a vector of `value` bytes; its size is 0 when the value is too large.
struct LengthHeader {
  uint8_t bytes[4];
  std::size_t size;
};

// Picks the shortest form: 63 gives 3f, 64 gives 40 40, and 16384 gives 80 00 40 00.
LengthHeader length_header(std::size_t value) {
  if (value > kMaxVectorLength) return {{}, 0};
  const auto v = static_cast<uint32_t>(value);
  if (v < (1u << 6)) return {{static_cast<uint8_t>(v)}, 1};
  if (v < (1u << 14)) return {{static_cast<uint8_t>(0x40 | (v >> 8)), static_cast<uint8_t>(v)}, 2};
  return {{static_cast<uint8_t>(0x80 | (v >> 24)), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
           static_cast<uint8_t>(v)},
          4};
}

}  // namespace

// Wipes what the buffer still holds; bytes moved out by finish are no longer here.
Writer::~Writer() { secure_zero(out_.data(), out_.size()); }

void Writer::u8(uint8_t value) {
  reserve(1);
  out_.push_back(value);
}

void Writer::u16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  raw(bytes);
}

void Writer::u32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  raw(bytes);
}

void Writer::u64(uint64_t value) {
  u32(static_cast<uint32_t>(value >> 32));
  u32(static_cast<uint32_t>(value));
}

void Writer::raw(ByteView bytes) {
  reserve(bytes.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::length(std::size_t value) {
  const LengthHeader header = length_header(value);
  if (header.size == 0) {
    failed_ = true;
    return;
  }
  raw(ByteView(header.bytes, header.size));
}

// Puts the header in front of a body already written from start on, shifting it right: with start
// 10 and 110 bytes written, the body is 100 bytes and 40 64 goes in at 10. Inner vectors must be
// closed first, because the outer length counts their headers.
void Writer::insert_length(std::size_t start) {
  const LengthHeader header = length_header(out_.size() - start);
  if (header.size == 0) {
    failed_ = true;
    return;
  }
  reserve(header.size);
  out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(start), header.bytes, header.bytes + header.size);
}

// After a failed length the bytes are still appended, but finish then rejects the whole buffer.
void Writer::opaque(ByteView bytes) {
  length(bytes.size());
  raw(bytes);
}

Result<Bytes> Writer::finish() && {
  if (failed_) return core_failure("value too large to encode");
  return std::move(out_);
}

Result<ByteView> Reader::raw(std::size_t count) {
  // Comparing with what is left, instead of adding count to pos_, cannot overflow on a huge count.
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
  // 40 40 reads as 64, while 40 3f is refused by the check below, since 63 fits one byte. The
  // smallest values allowed are 64 in two bytes and 16384 in four.
  for (std::size_t i = 1; i < size; ++i) v = (v << 8) | data_[pos_ + i];
  // The value must not fit the next shorter form.
  if (prefix >= 1 && v < (1u << (8 * (size / 2) - 2))) return malformed();
  // The position moves only after the checks, so a refused length consumes nothing.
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

// The returned reader covers the body alone, while this one is already past it; calling finish on
// the returned one tells whether the body was read to its end.
Result<Reader> Reader::vector() {
  auto body = opaque();
  if (!body.ok()) return body.take_error();
  return Reader(body.value());
}

// Unlike opaque, the returned view includes the length header, which is why the start is noted
// before reading.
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
