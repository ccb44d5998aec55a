// The group operations of Device as module exports (layouts in abi.h), and what a step reads from
// a message before it knows which parts to load.
#include <string_view>

#include "mls/group.h"
#include "wasm/calls.h"

using namespace nalvek;
using namespace nalvek::wasm;
using nalvek::device::Device;

namespace {

// Success is a 5-byte buffer: a zero body length and status 0. The loader therefore still has
// something to free when an operation returns nothing.
uint8_t* respond_void(const Result<void>& result) { return result.ok() ? respond_empty() : respond(result.error()); }

// Wraps the bytes as one length-prefixed field, so an empty result is a body of 4 zero bytes and
// differs from the empty body of respond_void.
uint8_t* respond_result(const Result<Bytes>& result) {
  return result.ok() ? respond_bytes(result.value()) : respond(result.error());
}

// The value takes all 8 bytes, little-endian, even when small: epoch 1 is sent as 1 followed by
// seven zeros.
uint8_t* respond_number(const Result<uint64_t>& result) {
  if (!result.ok()) return respond(result.error());
  Body body;
  body.u64(result.value());
  return respond(body);
}

// Members in leaf order, written by `write(Body&, const Member&)` after their count.
template <class Write>
uint8_t* respond_members(Device& device, ByteView group_id, Write&& write) {
  // Members are fetched once, so the count and the entries come from the same result. The callback
  // must write the same fields for every member, since the loader can only find the next entry by
  // reading through the last one.
  auto members = device.members(group_id);
  if (!members.ok()) return respond(members.error());
  Body body;
  body.u32(static_cast<uint32_t>(members.value().size()));
  for (const mls::Member& member : members.value()) write(body, member);
  return respond(body);
}

}  // namespace

CV_EXPORT(cv_device_create_group) uint8_t* cv_device_create_group(uint32_t handle, uint8_t* data, uint32_t size) {
  // The lambda runs only when the handle names a live device and the buffer holds exactly one byte
  // string; with_group answers the other cases itself.
  return with_group(handle, data, size,
                    [](Device& device, ByteView group_id) { return respond_void(device.create_group(group_id)); });
}

// Group id, list of key packages -> commit, welcome.
CV_EXPORT(cv_device_add_members) uint8_t* cv_device_add_members(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    ByteView group_id;
    std::vector<ByteView> packages;
    if (!args.bytes(group_id) || !args.list(packages) || !args.done()) return respond_bad_arguments();
    // The packages are views into the argument buffer, which with_device keeps alive until this
    // lambda has returned its response.
    auto added = device.add_members(group_id, packages);
    if (!added.ok()) return respond(added.error());
    Body body;
    body.bytes(added.value().commit);
    body.bytes(added.value().welcome);
    return respond(body);
  });
}

// Group id, list of signature keys -> commit.
CV_EXPORT(cv_device_remove_members) uint8_t* cv_device_remove_members(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    ByteView group_id;
    std::vector<ByteView> keys;
    if (!args.bytes(group_id) || !args.list(keys) || !args.done()) return respond_bad_arguments();
    // Members are named by signature key here, not by identity or leaf position. An empty list
    // passes the parsing and is left for the device to judge.
    return respond_result(device.remove_members(group_id, keys));
  });
}

// Welcome -> group id.
CV_EXPORT(cv_device_join) uint8_t* cv_device_join(uint32_t handle, uint8_t* data, uint32_t size) {
  // with_group fits any call with a single byte string; here that string is the Welcome, and the
  // group id is the result instead of the argument.
  return with_group(handle, data, size,
                    [](Device& device, ByteView welcome) { return respond_result(device.join(welcome)); });
}

// Group information -> group id, commit.
CV_EXPORT(cv_device_join_external) uint8_t* cv_device_join_external(uint32_t handle, uint8_t* data, uint32_t size) {
  // Again the one argument is not a group id: the id is learned from joining and sent back ahead
  // of the commit, so the loader can file the new group.
  return with_group(handle, data, size, [](Device& device, ByteView group_info) {
    auto joined = device.join_external(group_info);
    if (!joined.ok()) return respond(joined.error());
    Body body;
    body.bytes(joined.value().group_id);
    body.bytes(joined.value().commit);
    return respond(body);
  });
}

CV_EXPORT(cv_device_group_info) uint8_t* cv_device_group_info(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_group(handle, data, size,
                    [](Device& device, ByteView group_id) { return respond_result(device.group_info(group_id)); });
}

// Message -> kind (0 application, 1 proposal, 2 commit), group id, then plaintext, sender and
// sender key (application) or the epoch (commit).
CV_EXPORT(cv_device_process) uint8_t* cv_device_process(uint32_t handle, uint8_t* data, uint32_t size) {
  // The message is the only argument, so the loader need not name the group; the device reports
  // which one it belonged to.
  return with_group(handle, data, size, [](Device& device, ByteView message) {
    auto processed = device.process(message);
    if (!processed.ok()) return respond(processed.error());
    // A reference into processed, which must stay in scope until the body is written.
    const mls::Received& received = processed.value().received;
    Body body;
    // The enumerator's value goes straight onto the wire, so renumbering Received::Kind would
    // change the layout the loader reads.
    body.u8(static_cast<uint8_t>(received.kind));
    body.bytes(processed.value().group_id);
    // The kind octet decides which fields follow. With a 4-byte group id a proposal body is 1 + 4
    // + 4 = 9 bytes, and a commit body is 17 with its epoch. A new kind needs a case here and a
    // matching reader in the loader.
    switch (received.kind) {
      case mls::Received::Kind::Application:
        body.bytes(received.plaintext);
        body.bytes(received.sender_identity);
        body.bytes(received.sender_signature_key);
        break;
      case mls::Received::Kind::Proposal:
        break;
      case mls::Received::Kind::Commit:
        body.u64(received.epoch);
        break;
    }
    return respond(body);
  });
}

// Group id, plaintext -> application message.
CV_EXPORT(cv_device_encrypt) uint8_t* cv_device_encrypt(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    ByteView group_id;
    ByteView plaintext;
    if (!args.bytes(group_id) || !args.bytes(plaintext) || !args.done()) return respond_bad_arguments();
    // The plaintext is read in place from the argument buffer, which is wiped only after the
    // encrypted message has been copied into the response.
    return respond_result(device.encrypt(group_id, plaintext));
  });
}

CV_EXPORT(cv_device_epoch) uint8_t* cv_device_epoch(uint32_t handle, uint8_t* data, uint32_t size) {
  // An unknown group and a valid epoch cannot be confused: errors travel in the status byte, so
  // every 64-bit value is free to be an epoch.
  return with_group(handle, data, size,
                    [](Device& device, ByteView group_id) { return respond_number(device.epoch(group_id)); });
}

// Group id, label (UTF-8), length -> secret.
CV_EXPORT(cv_device_export_secret) uint8_t* cv_device_export_secret(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_device(handle, data, size, [](Device& device, Args& args) {
    ByteView group_id;
    ByteView label;
    uint32_t length = 0;
    // The short-circuit chain fixes the field order, and done() comes last so that bytes left
    // after the length are refused.
    if (!args.bytes(group_id) || !args.bytes(label) || !args.u32(length) || !args.done()) {
      return respond_bad_arguments();
    }
    // A view over the label's bytes in the argument buffer, with an explicit size because no
    // terminator follows them. The UTF-8 is not checked here.
    const std::string_view text(reinterpret_cast<const char*>(label.data()), label.size());
    auto secret = device.export_secret(group_id, text, length);
    return secret.ok() ? respond_bytes(secret.value()) : respond(secret.error());
  });
}

// Group id -> identities (a list).
CV_EXPORT(cv_device_members) uint8_t* cv_device_members(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_group(handle, data, size, [](Device& device, ByteView group_id) {
    // One byte string per member after the count gives exactly the list layout, so the loader can
    // read it as a list.
    return respond_members(device, group_id, [](Body& body, const mls::Member& m) { body.bytes(m.identity); });
  });
}

// Group id -> count, then identity and signature key of each member.
CV_EXPORT(cv_device_member_keys) uint8_t* cv_device_member_keys(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_group(handle, data, size, [](Device& device, ByteView group_id) {
    // Here the count is of members, not of strings: 3 members are followed by 6 byte strings in
    // identity, key pairs. It must not be read as a plain list.
    return respond_members(device, group_id, [](Body& body, const mls::Member& m) {
      body.bytes(m.identity);
      body.bytes(m.signature_key);
    });
  });
}

// Group id -> signature keys (a list).
CV_EXPORT(cv_device_member_signature_keys)
uint8_t* cv_device_member_signature_keys(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_group(handle, data, size, [](Device& device, ByteView group_id) {
    // Follows the order of the members call, so entry i here and entry i of cv_device_members
    // describe the same member while the group is unchanged.
    return respond_members(device, group_id, [](Body& body, const mls::Member& m) { body.bytes(m.signature_key); });
  });
}

CV_EXPORT(cv_device_merge_pending_commit)
uint8_t* cv_device_merge_pending_commit(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_group(handle, data, size, [](Device& device, ByteView group_id) {
    // Unlike discarding, merging answers with a 64-bit number, so the loader must expect an 8-byte
    // body on success.
    return respond_number(device.merge_pending_commit(group_id));
  });
}

CV_EXPORT(cv_device_discard_pending_commit)
uint8_t* cv_device_discard_pending_commit(uint32_t handle, uint8_t* data, uint32_t size) {
  return with_group(handle, data, size, [](Device& device, ByteView group_id) {
    // Success carries no fields; only the status byte tells the loader that the call worked.
    return respond_void(device.discard_pending_commit(group_id));
  });
}

CV_EXPORT(cv_device_forget_group) uint8_t* cv_device_forget_group(uint32_t handle, uint8_t* data, uint32_t size) {
  // Drops one group through the device; the device and its handle stay in the table, unlike with
  // cv_device_free.
  return with_group(handle, data, size,
                    [](Device& device, ByteView group_id) { return respond_void(device.forget_group(group_id)); });
}

namespace {

// An export over one byte-string argument without a device.
template <class Op>
uint8_t* with_message(uint8_t* data, uint32_t size, Op&& op) {
  // Mirrors with_group without a handle lookup, so these calls work before any device exists. The
  // buffer outlives op, which receives a view into it, and is wiped on return.
  ArgBuffer buffer(data, size);
  Args args = buffer.args();
  ByteView message;
  if (!args.bytes(message) || !args.done()) return respond_bad_arguments();
  return op(message);
}

}  // namespace

// MLS message -> the group id in its header.
CV_EXPORT(cv_message_group_id) uint8_t* cv_message_group_id(uint8_t* data, uint32_t size) {
  // Needs no group state, so the loader can learn which group's part to restore before it
  // processes the message.
  return with_message(data, size, [](ByteView message) { return respond_result(mls::message_group_id(message)); });
}

// Welcome -> the KeyPackageRefs it is encrypted to (a list).
CV_EXPORT(cv_welcome_key_package_refs) uint8_t* cv_welcome_key_package_refs(uint8_t* data, uint32_t size) {
  return with_message(data, size, [](ByteView welcome) {
    auto refs = mls::welcome_key_package_refs(welcome);
    if (!refs.ok()) return respond(refs.error());
    Body body;
    // Each reference becomes one item, so a result with none is a count of 0 and still a success.
    body.list(refs.value());
    return respond(body);
  });
}

// Group information -> its group id.
CV_EXPORT(cv_group_info_group_id) uint8_t* cv_group_info_group_id(uint8_t* data, uint32_t size) {
  return with_message(data, size,
                      [](ByteView group_info) { return respond_result(mls::group_info_group_id(group_info)); });
}
