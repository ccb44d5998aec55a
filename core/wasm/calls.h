#pragma once
// What every export shares: reading its argument buffer and answering through abi.h.
#include <cstdint>

#include "device/device.h"
#include "wasm/abi.h"
#include "wasm/handles.h"

#define CV_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace nalvek::wasm {

// Arguments may hold plaintext: the loader's copy in linear memory is wiped once read.
class ArgBuffer {
 public:
  ArgBuffer(uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;
  ~ArgBuffer() { secure_zero(data_, size_); }
  Args args() const { return Args(ByteView(data_, size_)); }

 private:
  uint8_t* data_;
  uint32_t size_;
};

inline uint8_t* respond_bytes(ByteView bytes) {
  Body body;
  body.bytes(bytes);
  return respond(body);
}

inline uint8_t* respond_empty() { return respond(Body{}); }

// Runs `op(Device&, Args&) -> uint8_t*` on the device behind `handle`.
template <class Op>
uint8_t* with_device(uint32_t handle, uint8_t* data, uint32_t size, Op&& op) {
  ArgBuffer buffer(data, size);
  device::Device* device = devices().find(handle);
  if (!device) return respond(core_failure("device object was already freed"));
  Args args = buffer.args();
  return op(*device, args);
}

// An operation whose only argument is a group id.
template <class Op>
uint8_t* with_group(uint32_t handle, uint8_t* data, uint32_t size, Op&& op) {
  return with_device(handle, data, size, [&](device::Device& device, Args& args) {
    ByteView group_id;
    if (!args.bytes(group_id) || !args.done()) return respond_bad_arguments();
    return op(device, group_id);
  });
}

}  // namespace nalvek::wasm
