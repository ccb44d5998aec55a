// The module's C ABI: buffer management, Device operations on handles, and X25519 for the key
// handoff (the page's web engine lacks X25519 in WebCrypto). Layouts are in abi.h.
#include <cstdlib>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "device/device.h"
#include "wasm/calls.h"

using namespace nalvek;
using namespace nalvek::wasm;
using nalvek::device::Device;

// The block comes back uninitialised, and a failed malloc reaches the loader as null, unlike in
// respond_raw, which traps. Exports zero the argument buffer they are given but do not free it, so
// it stays the loader's to release.
CV_EXPORT(cv_alloc) uint8_t* cv_alloc(uint32_t size) {
  // A zero-sized request still gets a distinct pointer the loader can write nothing into.
  return static_cast<uint8_t*>(std::malloc(size ? size : 1));
}

// Serves response buffers as well as cv_alloc blocks, since both come from malloc. A null pointer
// is a no-op.
CV_EXPORT(cv_free) void cv_free(uint8_t* pointer) { std::free(pointer); }

namespace {

// Moves a successfully built device into the handle table, which owns it from then on, and answers
// with its handle as a 4-byte body. On an error the table is left untouched, so there is no handle
// to free.
uint8_t* respond_device(Result<device::Device> device) {
  if (!device.ok()) return respond(device.error());
  Body body;
  body.u32(devices().add(std::move(device).value()));
  return respond(body);
}

}  // namespace

// The identity is a view into the argument buffer. ArgBuffer wipes that memory in its destructor,
// which runs after the return expression has built the response, and it does so on the
// bad-argument path too.
CV_EXPORT(cv_device_create) uint8_t* cv_device_create(uint8_t* data, uint32_t size) {
  ArgBuffer buffer(data, size);
  Args args = buffer.args();
  ByteView identity;
  if (!args.bytes(identity) || !args.done()) return respond_bad_arguments();
  return respond_device(Device::create(identity));
}

// Adds a new entry to the handle table; a device already live there is not replaced.
CV_EXPORT(cv_device_restore) uint8_t* cv_device_restore(uint8_t* data, uint32_t size) {
  ArgBuffer buffer(data, size);
  Args args = buffer.args();
  ByteView state;
  if (!args.bytes(state) || !args.done()) return respond_bad_arguments();
  return respond_device(Device::restore(state));
}

// Device part, u32 count, then each slot: u32 kind (1 group, 2 key package), id, part (empty:
// not saved).
CV_EXPORT(cv_device_restore_parts) uint8_t* cv_device_restore_parts(uint8_t* data, uint32_t size) {
  ArgBuffer buffer(data, size);
  Args args = buffer.args();
  ByteView device_part;
  uint32_t count = 0;
  if (!args.bytes(device_part) || !args.u32(count)) return respond_bad_arguments();
  std::vector<device::PartSlot> slots;
  // The count only bounds the loop. Each slot needs at least 12 bytes (the kind and two lengths),
  // so a count larger than the data fails on a read before many slots pile up.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t kind = 0;
    // Group is only a placeholder here; the real kind is stored once the number has been checked.
    device::PartSlot slot{device::PartKind::Group, {}, {}};
    if (!args.u32(kind) || !args.bytes(slot.id) || !args.bytes(slot.bytes)) return respond_bad_arguments();
    // Checked before the cast so that no other number, such as 0 for the device part, becomes a
    // PartKind in a slot.
    if (kind != uint32_t(device::PartKind::Group) && kind != uint32_t(device::PartKind::KeyPackage)) {
      return respond_bad_arguments();
    }
    slot.kind = device::PartKind(kind);
    slots.push_back(slot);
  }
  if (!args.done()) return respond_bad_arguments();
  // The slots hold views of the argument buffer, not copies, so this call has to finish before the
  // buffer is wiped on return.
  return respond_device(Device::restore_parts(device_part, slots));
}

// Destroys the device and empties its slot. Zero, an out-of-range handle or one already freed does
// nothing, and there is no response buffer to release.
CV_EXPORT(cv_device_free) void cv_device_free(uint32_t handle) { devices().remove(handle); }

CV_EXPORT(cv_device_export_state) uint8_t* cv_device_export_state(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    if (!args.done()) return respond_bad_arguments();
    Bytes state = device.export_state();
    uint8_t* out = respond_bytes(state);
    // The state must be zeroed after respond_bytes has copied it into the response. The temporary
    // Body in there wipes its own copy, so this local is the one left to clear.
    secure_zero(state.data(), state.size());
    return out;
  });
}

namespace {

// u32 count, then each part: u8 kind (0 device, 1 group, 2 key package), id, bytes (empty: removed).
uint8_t* respond_parts(const std::vector<device::Part>& parts) {
  Body body;
  // The count is written before the parts because the loader has no other end mark; each pass of
  // the loop must write the same three fields.
  body.u32(static_cast<uint32_t>(parts.size()));
  for (const device::Part& part : parts) {
    body.u8(static_cast<uint8_t>(part.kind));
    body.bytes(part.id);
    body.bytes(part.bytes);
  }
  return respond(body);
}

}  // namespace

// Shares its response layout with cv_device_export_parts, so a change in respond_parts alters
// both.
CV_EXPORT(cv_device_export_changes) uint8_t* cv_device_export_changes(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    if (!args.done()) return respond_bad_arguments();
    return respond_parts(device.export_changes());
  });
}

CV_EXPORT(cv_device_export_parts) uint8_t* cv_device_export_parts(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    if (!args.done()) return respond_bad_arguments();
    return respond_parts(device.export_parts());
  });
}

// The credential is wrapped as a byte string, so n bytes give a body of n + 4: its own length,
// then the data.
CV_EXPORT(cv_device_credential) uint8_t* cv_device_credential(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    if (!args.done()) return respond_bad_arguments();
    return respond_bytes(device.credential());
  });
}

CV_EXPORT(cv_device_signature_key) uint8_t* cv_device_signature_key(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    if (!args.done()) return respond_bad_arguments();
    return respond_bytes(device.signature_key());
  });
}

CV_EXPORT(cv_device_key_packages) uint8_t* cv_device_key_packages(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    uint32_t count = 0;
    if (!args.u32(count) || !args.done()) return respond_bad_arguments();
    // The response count comes from the packages returned, not from the count requested.
    auto packages = device.key_packages(count);
    if (!packages.ok()) return respond(packages.error());
    Body body;
    body.list(packages.value());
    return respond(body);
  });
}

CV_EXPORT(cv_device_last_resort_key_package)
uint8_t* cv_device_last_resort_key_package(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    if (!args.done()) return respond_bad_arguments();
    auto package = device.last_resort_key_package();
    // Success yields a single byte string rather than a list of one, unlike
    // cv_device_key_packages.
    return package.ok() ? respond_bytes(package.value()) : respond(package.error());
  });
}

CV_EXPORT(cv_device_key_package_owner)
uint8_t* cv_device_key_package_owner(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    ByteView package;
    if (!args.bytes(package) || !args.done()) return respond_bad_arguments();
    auto owner = device.key_package_owner(package);
    if (!owner.ok()) return respond(owner.error());
    Body body;
    // Identity first, then signature key: both are bare byte strings, so their order alone tells
    // them apart.
    body.bytes(owner.value().identity);
    body.bytes(owner.value().signature_key);
    return respond(body);
  });
}

// A fresh X25519 key pair: private scalar, then public key.
CV_EXPORT(cv_x25519_generate) uint8_t* cv_x25519_generate(uint8_t* data, uint32_t size) {
  ArgBuffer buffer(data, size);
  // Takes no arguments, but the buffer must still be empty; a stray byte is refused before any key
  // is made.
  if (!buffer.args().done()) return respond_bad_arguments();
  SecretBytes scalar(crypto::kX25519KeySize);
  // The scalar has to be filled before the public key is derived from it. If random bytes cannot
  // be had, the call ends here with that error and no key leaves the module.
  if (auto filled = crypto::random_bytes(scalar.span()); !filled.ok()) return respond(filled.error());
  auto public_key = crypto::x25519_public(scalar);
  if (!public_key.ok()) return respond(public_key.error());
  Body body;
  body.bytes(scalar);
  body.bytes(public_key.value());
  return respond(body);
}

// The shared secret of a private scalar and a peer's public key.
CV_EXPORT(cv_x25519_shared) uint8_t* cv_x25519_shared(uint8_t* data, uint32_t size) {
  ArgBuffer buffer(data, size);
  Args args = buffer.args();
  ByteView scalar;
  ByteView peer;
  // Reading order is the layout: private scalar first, then the peer's key. Swapped fields would
  // still parse, as both are plain byte strings.
  if (!args.bytes(scalar) || !args.bytes(peer) || !args.done()) return respond_bad_arguments();
  auto shared = crypto::x25519(scalar, peer);
  if (!shared.ok()) return respond(shared.error());
  return respond_bytes(shared.value());
}
