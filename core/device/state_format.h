#pragma once
// The saved device state, version 1: identity, signature public key and the key store as a flat
// list of length-prefixed byte strings (all lengths and counts 32-bit big-endian), entries in
// ascending key order so that the same state always gives the same bytes.
//
// Version 2 saves the same state in parts, so that a step reads and writes only what it touches:
// the device part (version byte 2, identity, public key and the records that are neither a group
// nor a key package, in the layout above) and one record part per group and per key package
// (version byte 2, then the record's key and value, each length-prefixed).
#include <cstdint>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "device/key_store.h"

namespace nalvek::device {

inline constexpr uint8_t kStateVersion = 1;
inline constexpr uint8_t kPartsVersion = 2;

struct SavedState {
  Bytes identity;
  Bytes public_key;
  KeyStore store;
};

Bytes encode_state(ByteView identity, ByteView public_key, const KeyStore& store);

// Reads the layout only; what the records mean is checked by the caller. Every failure is
// DamagedState.
Result<SavedState> decode_state(ByteView bytes);

// The device part: only the records that belong to it are written.
Bytes encode_device_part(ByteView identity, ByteView public_key, const KeyStore& store);
// DamagedState unless the layout holds and every record belongs to the device part.
Result<SavedState> decode_device_part(ByteView bytes);

Bytes encode_record_part(ByteView key, ByteView value);
struct RecordPart {
  ByteView key;
  ByteView value;
};
// A view into `bytes`; DamagedState unless the layout holds.
Result<RecordPart> decode_record_part(ByteView bytes);

}  // namespace nalvek::device
