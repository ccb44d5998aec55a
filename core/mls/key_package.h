#pragma once
// KeyPackage (RFC 9420 section 10): encoding, signing, reference and validation.
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/group_context.h"
#include "mls/leaf_node.h"
#include "tls/codec.h"

namespace nalvek::mls {

struct KeyPackage {
  uint16_t cipher_suite = kCipherSuite;
  Bytes init_key;
  LeafNode leaf_node;
  std::vector<Extension> extensions;
  Bytes signature;

  void write(tls::Writer& w) const;
  // Rejects a version other than MLS 1.0.
  static Result<KeyPackage> read(tls::Reader& r);
  Result<Bytes> encode() const;
  // The bare KeyPackage, nothing left over.
  static Result<KeyPackage> decode(ByteView data);

  Result<Bytes> to_be_signed() const;
  // Signs the package (not its leaf node) with the 32-byte Ed25519 seed of leaf_node.signature_key.
  Result<void> sign(ByteView signature_seed);
  Result<Bytes> ref() const;
};

// The checks of RFC 9420 section 10.1 for a package of ciphersuite 0x0001: both signatures, the
// leaf node as a key_package leaf with a lifetime containing `now` (seconds since 1970), extensions
// a key package may carry, init key distinct from the encryption key. Failures are CoreFailure.
Result<void> validate_key_package(const KeyPackage& package, uint64_t now);

}  // namespace nalvek::mls
