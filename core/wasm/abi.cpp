/*
 * Turns the loader's flat argument buffer into typed fields and packs results or errors into one
 * malloc'd response. Args moves a cursor through a view it does not own, so fields must be read in
 * layout order, and the byte strings it hands out stay valid only while that buffer lives. Body
 * gathers result fields, and the respond overloads end in respond_raw, which puts the length and
 * status in front.
 */
#include "wasm/abi.h"

#include <cstdlib>
#include <cstring>

namespace nalvek::wasm {
namespace {

void put_u32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 3-byte body gives 8 bytes: 3, 0, 0, 0, the status, then the body.
uint8_t* respond_raw(uint8_t status, ByteView body) {
  auto* out = static_cast<uint8_t*>(std::malloc(5 + body.size()));
  if (!out) __builtin_trap();
  put_u32(out, static_cast<uint32_t>(body.size()));
  out[4] = status;
  if (!body.empty()) std::memcpy(out + 5, body.data(), body.size());
  return out;
}

}  // namespace

bool Args::u32(uint32_t& out) {
  // pos_ only advances after a check like this one, so the subtraction cannot wrap.
  if (data_.size() - pos_ < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) out |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
  pos_ += 4;
  return true;
}

bool Args::bytes(ByteView& out) {
  uint32_t length = 0;
  if (!u32(length) || data_.size() - pos_ < length) return false;
  out = data_.subspan(pos_, length);
  pos_ += length;
  return true;
}

bool Args::list(std::vector<ByteView>& out) {
  uint32_t count = 0;
  if (!u32(count)) return false;
  out.clear();
  // Every item takes at least its 4-byte length, so an inflated count fails when the data runs
  // out; nothing is reserved from it.
  for (uint32_t i = 0; i < count; ++i) {
    ByteView item;
    if (!bytes(item)) return false;
    out.push_back(item);
  }
  return true;
}

void Body::u32(uint32_t value) {
  reserve(4);
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Body::u64(uint64_t value) {
  reserve(8);
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Body::bytes(ByteView value) {
  u32(static_cast<uint32_t>(value.size()));
  reserve(value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void Body::list(const std::vector<Bytes>& items) {
  u32(static_cast<uint32_t>(items.size()));
  for (const Bytes& item : items) bytes(item);
}

uint8_t* respond(const Body& body) { return respond_raw(0, body.data()); }

uint8_t* respond(const Error& error) {
  const auto* text = reinterpret_cast<const uint8_t*>(error.message.data());
  return respond_raw(static_cast<uint8_t>(static_cast<int>(error.kind) + 1),
                     ByteView(text, error.message.size()));
}

uint8_t* respond_bad_arguments() { return respond(core_failure("malformed call arguments")); }

}  // namespace nalvek::wasm
