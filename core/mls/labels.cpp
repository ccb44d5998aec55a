/*
 * Builds the length-prefixed byte strings that keep one use of a key or hash apart from another,
 * then hands them to HKDF, SHA-256, Ed25519 or HPKE. Derivations put the output length, label and
 * context into the HKDF info, while signatures and HPKE share a two-field structure of label and
 * content. Both routes add the protocol prefix here, so callers pass bare labels; reference hashes
 * take their label in full. No state is kept between calls, and an encoding error is returned
 * before the cryptographic call is made.
 */
#include "mls/labels.h"

#include <string>

#include "crypto/ed25519.h"
#include "crypto/hkdf.h"
#include "crypto/hpke.h"
#include "crypto/sha2.h"
#include "tls/codec.h"

namespace nalvek::mls {
namespace {

constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Prefix and label are joined before writing, so one length header covers both: "joiner" goes out
// as the 14 bytes of "MLS 1.0 joiner".
void put_label(tls::Writer& w, std::string_view label) {
  std::string full(kLabelPrefix);
  full += label;
  w.opaque(as_bytes(full));
}

// struct { opaque label<V>; opaque content<V>; }, used by SignContent and EncryptContext.
Result<Bytes> labelled_pair(std::string_view label, ByteView content) {
  tls::Writer w;
  put_label(w, label);
  w.opaque(content);
  return std::move(w).finish();
}

}  // namespace

Result<SecretBytes> expand_with_label(ByteView secret, std::string_view label, ByteView context,
                                      uint16_t length) {
  tls::Writer w;
  // The output length is part of the info, so 16 and 32 bytes asked for under the same label are
  // unrelated, not one a prefix of the other.
  w.u16(length);
  put_label(w, label);
  w.opaque(context);
  TRY_ASSIGN(Bytes info, std::move(w).finish());
  return crypto::hkdf_expand(secret, info, length);
}

Result<SecretBytes> derive_secret(ByteView secret, std::string_view label) {
  return expand_with_label(secret, label, {}, kHashSize);
}

Result<SecretBytes> derive_tree_secret(ByteView secret, std::string_view label, uint32_t generation,
                                       uint16_t length) {
  // Big-endian by shifts, whatever the host's byte order: generation 258 becomes 00 00 01 02.
  const uint8_t context[4] = {static_cast<uint8_t>(generation >> 24),
                              static_cast<uint8_t>(generation >> 16),
                              static_cast<uint8_t>(generation >> 8), static_cast<uint8_t>(generation)};
  return expand_with_label(secret, label, context, length);
}

Result<Bytes> ref_hash(std::string_view label, ByteView value) {
  tls::Writer w;
  // Written without put_label, because the reference labels below already spell out the prefix;
  // adding it again would change every reference.
  w.opaque(as_bytes(label));
  w.opaque(value);
  TRY_ASSIGN(Bytes input, std::move(w).finish());
  const auto digest = crypto::sha256(input);
  return Bytes(digest.begin(), digest.end());
}

Result<Bytes> make_key_package_ref(ByteView key_package) {
  return ref_hash("MLS 1.0 KeyPackage Reference", key_package);
}

Result<Bytes> make_proposal_ref(ByteView authenticated_content) {
  return ref_hash("MLS 1.0 Proposal Reference", authenticated_content);
}

Result<Bytes> sign_with_label(ByteView private_seed, std::string_view label, ByteView content) {
  TRY_ASSIGN(Bytes message, labelled_pair(label, content));
  TRY_ASSIGN(const auto signature, crypto::ed25519_sign(private_seed, message));
  return Bytes(signature.begin(), signature.end());
}

bool verify_with_label(ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature) {
  auto message = labelled_pair(label, content);
  // Content that cannot be encoded counts as a bad signature, and the short circuit keeps value()
  // from being read on a failed result.
  return message.ok() && crypto::ed25519_verify(public_key, message.value(), signature);
}

Result<HpkeCiphertext> encrypt_with_label(ByteView public_key, std::string_view label,
                                          ByteView context, ByteView plaintext) {
  TRY_ASSIGN(Bytes info, labelled_pair(label, context));
  TRY_ASSIGN(auto sealed, crypto::hpke::seal(public_key, info, {}, plaintext));
  return HpkeCiphertext{std::move(sealed.enc), std::move(sealed.ciphertext)};
}

Result<Bytes> decrypt_with_label(ByteView private_key, std::string_view label, ByteView context,
                                 const HpkeCiphertext& ciphertext) {
  TRY_ASSIGN(Bytes info, labelled_pair(label, context));
  return crypto::hpke::open(ciphertext.kem_output, private_key, info, {}, ciphertext.ciphertext);
}

}  // namespace nalvek::mls
