#pragma once
// The labelled derivations, references, signatures and encryptions that every part of MLS
// builds on (RFC 9420 section 5). Ciphersuite 0x0001 only: SHA-256, Ed25519, HPKE X25519.
#include <cstdint>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/result.h"

namespace nalvek::mls {

// Nh of the ciphersuite: the size of every hash and derived secret.
inline constexpr std::size_t kHashSize = 32;

Result<SecretBytes> expand_with_label(ByteView secret, std::string_view label, ByteView context,
                                      uint16_t length);
Result<SecretBytes> derive_secret(ByteView secret, std::string_view label);
Result<SecretBytes> derive_tree_secret(ByteView secret, std::string_view label, uint32_t generation,
                                       uint16_t length);

// These fail only on inputs too long for a vector header.
Result<Bytes> ref_hash(std::string_view label, ByteView value);
// `key_package` is the encoded KeyPackage.
Result<Bytes> make_key_package_ref(ByteView key_package);
// `authenticated_content` is the encoded AuthenticatedContent carrying the proposal.
Result<Bytes> make_proposal_ref(ByteView authenticated_content);

// Ed25519 with a 32-byte private seed.
Result<Bytes> sign_with_label(ByteView private_seed, std::string_view label, ByteView content);
bool verify_with_label(ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature);

struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
};

Result<HpkeCiphertext> encrypt_with_label(ByteView public_key, std::string_view label,
                                          ByteView context, ByteView plaintext);
Result<Bytes> decrypt_with_label(ByteView private_key, std::string_view label, ByteView context,
                                 const HpkeCiphertext& ciphertext);

}  // namespace nalvek::mls
