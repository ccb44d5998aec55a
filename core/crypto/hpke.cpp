/*
 * Sets up matching encryption contexts for a sender and a recipient through an X25519 exchange,
 * then seals or opens messages under them. Both setups hash the exchange result together with the
 * encapsulated key and the recipient's public key into a shared secret. make_context expands that
 * secret and info into the AEAD key, base nonce and exporter secret. Each context numbers its
 * messages from 0, so the recipient must open them in the order in which they were sealed.
 */
#include "crypto/hpke.h"

#include <string_view>

#include "crypto/hkdf.h"
#include "crypto/random.h"
#include "crypto/x25519.h"

namespace nalvek::crypto::hpke {
namespace {

// kem_id 0x0020 = DHKEM(X25519, HKDF-SHA256); kdf_id 0x0001 = HKDF-SHA256; aead_id 0x0001 = AES-128-GCM.
constexpr uint8_t kKemSuite[] = {'K', 'E', 'M', 0x00, 0x20};
constexpr uint8_t kHpkeSuite[] = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x01};
constexpr std::size_t kKeySize = 16;     // Nk
constexpr std::size_t kNonceSize = 12;   // Nn
constexpr std::size_t kSecretSize = 32;  // Nh and Nsecret

ByteView text(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void append(Bytes& out, ByteView part) { out.insert(out.end(), part.begin(), part.end()); }

// Puts a version string, the suite and a label before ikm, so the same input used for another
// purpose gives an unrelated key. The joined buffer holds a copy of ikm, hence the wipe before
// returning.
SecretBytes labeled_extract(ByteView suite, ByteView salt, std::string_view label, ByteView ikm) {
  Bytes labeled;
  append(labeled, text("HPKE-v1"));
  append(labeled, suite);
  append(labeled, text(label));
  append(labeled, ikm);
  SecretBytes prk = hkdf_extract(salt, labeled);
  secure_zero(labeled.data(), labeled.size());
  return prk;
}

Result<SecretBytes> labeled_expand(ByteView suite, ByteView prk, std::string_view label, ByteView info,
                                   std::size_t length) {
  if (length > 0xffff) return core_failure("HPKE output length too large");
  // The length leads as two big-endian bytes, which is why it may not exceed 0xffff; 32 becomes 00
  // 20. Asking for another length therefore changes the whole output, not just where it ends.
  Bytes labeled = {uint8_t(length >> 8), uint8_t(length)};
  append(labeled, text("HPKE-v1"));
  append(labeled, suite);
  append(labeled, text(label));
  append(labeled, info);
  return hkdf_expand(prk, labeled, length);
}

// DHKEM's ExtractAndExpand over dh and kem_context = enc || pkR.
Result<SecretBytes> extract_and_expand(ByteView dh, ByteView enc, ByteView recipient_public_key) {
  SecretBytes eae_prk = labeled_extract(kKemSuite, {}, "eae_prk", dh);
  Bytes kem_context(enc.begin(), enc.end());
  append(kem_context, recipient_public_key);
  return labeled_expand(kKemSuite, eae_prk, "shared_secret", kem_context, kSecretSize);
}

}  // namespace

// Both sides get the same keys only if shared_secret and info match byte for byte. A mismatch is
// not noticed here; it shows when a message fails to open.
Result<Context> make_context(ByteView shared_secret, ByteView info) {
  SecretBytes psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", {});
  SecretBytes info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
  Bytes key_schedule_context = {0x00};  // mode_base
  append(key_schedule_context, psk_id_hash);
  append(key_schedule_context, info_hash);
  // The shared secret enters as the salt, while the input keying material is empty because base
  // mode has no pre-shared key.
  SecretBytes secret = labeled_extract(kHpkeSuite, shared_secret, "secret", {});
  TRY_ASSIGN(SecretBytes key, labeled_expand(kHpkeSuite, secret, "key", key_schedule_context, kKeySize));
  TRY_ASSIGN(SecretBytes base_nonce,
             labeled_expand(kHpkeSuite, secret, "base_nonce", key_schedule_context, kNonceSize));
  TRY_ASSIGN(SecretBytes exporter_secret, labeled_expand(kHpkeSuite, secret, "exp", key_schedule_context, kSecretSize));
  TRY_ASSIGN(Aes128Gcm aead, Aes128Gcm::create(key));
  return Context(aead, std::move(base_nonce), std::move(exporter_secret));
}

Result<Bytes> Context::next_nonce() const {
  // Stopping at the maximum keeps sequence_ from wrapping to 0 and repeating the first nonce under
  // the same key.
  if (sequence_ == UINT64_MAX) return core_failure("HPKE message limit reached");
  Bytes nonce(base_nonce_.view().begin(), base_nonce_.view().end());
  // XORs the sequence number, big-endian, into the last 8 of the 12 bytes. Number 258 (0x0102)
  // changes byte 11 by 0x02 and byte 10 by 0x01; bytes 0 to 3 stay as in the base nonce.
  for (int i = 0; i < 8; ++i) nonce[kNonceSize - 1 - i] ^= uint8_t(sequence_ >> (8 * i));
  return nonce;
}

// The number advances only after a successful seal, so a failed call does not put the sender one
// step ahead of the recipient.
Result<Bytes> Context::seal(ByteView aad, ByteView plaintext) {
  TRY_ASSIGN(Bytes nonce, next_nonce());
  TRY_ASSIGN(Bytes ciphertext, aead_.seal(nonce, aad, plaintext));
  ++sequence_;
  return ciphertext;
}

Result<Bytes> Context::open(ByteView aad, ByteView ciphertext) {
  TRY_ASSIGN(Bytes nonce, next_nonce());
  TRY_ASSIGN(Bytes plaintext, aead_.open(nonce, aad, ciphertext));
  ++sequence_;
  return plaintext;
}

// Leaves the sequence number alone, so it can be called between messages, and the same arguments
// give the same secret again.
Result<SecretBytes> Context::export_secret(ByteView exporter_context, std::size_t length) const {
  if (length > 255 * kSecretSize) return core_failure("HPKE export length too large");
  return labeled_expand(kHpkeSuite, exporter_secret_, "sec", exporter_context, length);
}

// Deterministic: whoever knows ikm can recompute the private key, so ikm needs the same secrecy.
Result<KeyPair> derive_key_pair(ByteView ikm) {
  SecretBytes dkp_prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
  TRY_ASSIGN(SecretBytes private_key, labeled_expand(kKemSuite, dkp_prk, "sk", {}, kPrivateKeySize));
  TRY_ASSIGN(Key32 public_key, x25519_public(private_key));
  return KeyPair{std::move(private_key), Bytes(public_key.begin(), public_key.end())};
}

Result<KeyPair> generate_key_pair() {
  SecretBytes ikm(kPrivateKeySize);
  TRY(random_bytes(ikm.span()));
  return derive_key_pair(ikm);
}

Result<SenderSetup> setup_base_s(ByteView recipient_public_key, ByteView info) {
  TRY_ASSIGN(KeyPair ephemeral, generate_key_pair());
  return setup_base_s(recipient_public_key, info, ephemeral);
}

Result<SenderSetup> setup_base_s(ByteView recipient_public_key, ByteView info, const KeyPair& ephemeral) {
  if (recipient_public_key.size() != kPublicKeySize) return core_failure("HPKE public keys must be 32 bytes");
  TRY_ASSIGN(const SecretBytes dh, x25519(ephemeral.private_key, recipient_public_key));
  TRY_ASSIGN(SecretBytes shared_secret, extract_and_expand(dh, ephemeral.public_key, recipient_public_key));
  TRY_ASSIGN(Context context, make_context(shared_secret, info));
  return SenderSetup{ephemeral.public_key, std::move(context)};
}

Result<Context> setup_base_r(ByteView enc, ByteView recipient_private_key, ByteView info) {
  // enc arrives with the message, so a wrong size counts as an unreadable message; a wrong private
  // key size is reported as a core failure instead.
  if (enc.size() != kEncSize) return unreadable_message();
  if (recipient_private_key.size() != kPrivateKeySize) return core_failure("HPKE private keys must be 32 bytes");
  TRY_ASSIGN(const SecretBytes dh, x25519(recipient_private_key, enc));
  // The sender hashed the recipient's public key into the shared secret, so it is recomputed here
  // from the private key.
  TRY_ASSIGN(Key32 recipient_public_key, x25519_public(recipient_private_key));
  TRY_ASSIGN(SecretBytes shared_secret, extract_and_expand(dh, enc, recipient_public_key));
  return make_context(shared_secret, info);
}

// Each call makes a new ephemeral key and context, so its message has sequence number 0 under a
// key of its own.
Result<Sealed> seal(ByteView recipient_public_key, ByteView info, ByteView aad, ByteView plaintext) {
  TRY_ASSIGN(SenderSetup setup, setup_base_s(recipient_public_key, info));
  TRY_ASSIGN(Bytes ciphertext, setup.context.seal(aad, plaintext));
  return Sealed{std::move(setup.enc), std::move(ciphertext)};
}

Result<Bytes> open(ByteView enc, ByteView recipient_private_key, ByteView info, ByteView aad, ByteView ciphertext) {
  TRY_ASSIGN(Context context, setup_base_r(enc, recipient_private_key, info));
  return context.open(aad, ciphertext);
}

}  // namespace nalvek::crypto::hpke
