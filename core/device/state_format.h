#pragma once
// The saved device state, version 1: identity, signature public key and the key store as a flat
// list of length-prefixed byte strings (all lengths and counts 32-bit big-endian), entries in
// ascending key order so that the same state always gives the same bytes.
#include "crypto/bytes.h"
#include "crypto/result.h"
#include "device/key_store.h"

namespace nalvek::device {

inline constexpr uint8_t kStateVersion = 1;

struct SavedState {
  Bytes identity;
  Bytes public_key;
  KeyStore store;
};

Bytes encode_state(ByteView identity, ByteView public_key, const KeyStore& store);

// Reads the layout only; what the records mean is checked by the caller. Every failure is
// DamagedState.
Result<SavedState> decode_state(ByteView bytes);

}  // namespace nalvek::device
