#pragma once
// TLS presentation language codec with the variable-length vector headers of MLS:
// a Writer appending to Bytes and a bounds-checked Reader over a ByteView.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"

namespace nalvek::tls {

// Largest length a vector header can carry (30 bits).
inline constexpr uint32_t kMaxVectorLength = (1u << 30) - 1;

// Every decoding failure is this error; callers that need another kind map it.
Error malformed();

// Encodings often carry secrets (saved group state, group secrets), so the Writer grows its buffer
// itself and zeroes every buffer it leaves behind, and writes vectors in place rather than in
// buffers of their own.
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) = delete;
  // A writer whose encoding was never taken out zeroes it.
  ~Writer();

  void u8(uint8_t value);
  void u16(uint16_t value);
  void u32(uint32_t value);
  void u64(uint64_t value);
  // Bytes without a length header (fixed-size fields, pre-encoded structures).
  void raw(ByteView bytes);
  // A vector length header in its minimal form.
  void length(std::size_t value);
  // opaque data<V>.
  void opaque(ByteView bytes);

  // A vector whose elements `body(Writer&)` writes.
  template <class F>
  void vector(F&& body) {
    const std::size_t start = out_.size();
    body(*this);
    insert_length(start);
  }

  // A vector of elements, each written by `write(Writer&, const T&)`.
  template <class T, class F>
  void vector_of(const std::vector<T>& items, F&& write) {
    vector([&](Writer& w) {
      for (const T& item : items) write(w, item);
    });
  }

  // optional<T>: presence octet, then the value.
  template <class T, class F>
  void optional(const std::optional<T>& item, F&& write) {
    u8(item ? 1 : 0);
    if (item) write(*this, *item);
  }

  // The encoding, or an error if a vector was too long for its header.
  Result<Bytes> finish() &&;

 private:
  void reserve(std::size_t extra) { reserve_wiping(out_, extra); }
  // Puts the header of the vector whose body runs from `start` to the end in front of the body.
  void insert_length(std::size_t start);

  Bytes out_;
  bool failed_ = false;
};

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}

  Result<uint8_t> u8();
  Result<uint16_t> u16();
  Result<uint32_t> u32();
  Result<uint64_t> u64();
  // `count` bytes without a header; the view points into the input.
  Result<ByteView> raw(std::size_t count);
  // A vector length header; rejects the reserved prefix and non-minimal forms.
  Result<uint32_t> length();
  // opaque data<V>; the view points into the input.
  Result<ByteView> opaque();
  Result<Bytes> opaque_bytes();
  // The body of a vector, as a reader of its own.
  Result<Reader> vector();
  // A whole vector as encoded, header included: for keeping a structure to copy out unchanged.
  Result<ByteView> encoded_vector();

  std::size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  // Succeeds only when every byte has been consumed.
  Result<void> finish() const;

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// A vector of elements, each read by `read(Reader&) -> Result<T>`, which must fill the body exactly.
template <class T, class F>
Result<std::vector<T>> read_vector(Reader& r, F&& read) {
  auto body = r.vector();
  if (!body.ok()) return body.take_error();
  Reader& in = body.value();
  std::vector<T> items;
  while (!in.empty()) {
    const std::size_t before = in.remaining();
    auto item = read(in);
    if (!item.ok()) return item.take_error();
    // An element that takes no bytes would repeat forever.
    if (in.remaining() == before) return malformed();
    items.push_back(std::move(item).value());
  }
  return items;
}

// optional<T>: a presence octet other than 0 or 1 is malformed.
template <class T, class F>
Result<std::optional<T>> read_optional(Reader& r, F&& read) {
  auto present = r.u8();
  if (!present.ok()) return present.take_error();
  if (present.value() > 1) return malformed();
  if (present.value() == 0) return std::optional<T>{};
  auto item = read(r);
  if (!item.ok()) return item.take_error();
  return std::optional<T>{std::move(item).value()};
}

// Reads one top-level structure that must span `data` exactly.
template <class T, class F>
Result<T> decode_all(ByteView data, F&& read) {
  Reader r(data);
  auto item = read(r);
  if (!item.ok()) return item.take_error();
  auto done = r.finish();
  if (!done.ok()) return done.take_error();
  return item;
}

}  // namespace nalvek::tls
