#pragma once
// The byte layout between the module and its loader. Arguments arrive as one buffer of fields
// (a u32 is 4 bytes little-endian; a byte string is a u32 length and the bytes; a list is a u32
// count and its items). Every call answers with a buffer the loader frees: a u32 body length,
// a status byte (0 success, else the error kind + 1) and the body (the result's fields, or the
// error message in UTF-8).
#include <cstdint>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"

namespace nalvek::wasm {

class Args {
 public:
  explicit Args(ByteView data) : data_(data) {}

  bool u32(uint32_t& out);
  bool bytes(ByteView& out);
  bool list(std::vector<ByteView>& out);
  bool done() const { return pos_ == data_.size(); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Results may hold plaintext or exported secrets: the buffer is wiped when the body goes, and so
// is every smaller buffer it outgrew.
class Body {
 public:
  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() { secure_zero(out_.data(), out_.size()); }

  void u8(uint8_t value) {
    reserve(1);
    out_.push_back(value);
  }
  void u32(uint32_t value);
  void u64(uint64_t value);
  void bytes(ByteView value);
  void list(const std::vector<Bytes>& items);
  const Bytes& data() const { return out_; }

 private:
  void reserve(std::size_t extra) { reserve_wiping(out_, extra); }

  Bytes out_;
};

// The response buffer for the loader; ownership passes to it (it calls cv_free).
uint8_t* respond(const Body& body);
uint8_t* respond(const Error& error);
// Arguments that do not match the operation's layout: a fault of the loader, not of the caller.
uint8_t* respond_bad_arguments();

}  // namespace nalvek::wasm
