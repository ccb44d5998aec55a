/*
 * Packs what new members need into one message and unpacks it on their side. seal_welcome encrypts
 * the group information once under a key derived from the joiner and PSK secrets, then encrypts a
 * small secrets record separately for each recipient. A joiner calls open_group_secrets first,
 * since its result supplies the joiner secret and the PSK list from which the inputs of
 * open_group_info come. Both directions derive the same key through welcome_key.
 */
#include "mls/welcome.h"

#include "crypto/aes_gcm.h"
#include "mls/treekem.h"

namespace nalvek::mls {
namespace {

constexpr std::string_view kWelcomeLabel = "Welcome";

struct WelcomeKey {
  SecretBytes key;
  SecretBytes nonce;
};

// Key and nonce both follow from the two secrets, so the nonce is not sent; seal_welcome uses the
// pair for a single encryption.
Result<WelcomeKey> welcome_key(ByteView joiner_secret, ByteView psk_secret) {
  TRY_ASSIGN(SecretBytes welcome_secret, derive_welcome_secret(joiner_secret, psk_secret));
  WelcomeKey out;
  TRY_ASSIGN(out.key, expand_with_label(welcome_secret, "key", {}, crypto::kAes128KeySize));
  TRY_ASSIGN(out.nonce, expand_with_label(welcome_secret, "nonce", {}, crypto::kGcmNonceSize));
  return out;
}

Error unusable_welcome(const char* why) { return core_failure(std::string("welcome cannot be used: ") + why); }

}  // namespace

void GroupSecrets::write(tls::Writer& w) const {
  w.opaque(joiner_secret);
  // Presence byte of the optional field: 1 when a path secret follows, 0 when the PSK list comes
  // next.
  w.u8(path_secret ? 1 : 0);
  if (path_secret) w.opaque(*path_secret);
  w.vector_of(psks, [](tls::Writer& out, const PskId& id) { id.write(out); });
}

Result<GroupSecrets> GroupSecrets::read(tls::Reader& r) {
  GroupSecrets s;
  TRY_ASSIGN(ByteView joiner, r.opaque());
  s.joiner_secret = SecretBytes(joiner);
  TRY_ASSIGN(s.path_secret, tls::read_optional<SecretBytes>(r, [](tls::Reader& in) -> Result<SecretBytes> {
               TRY_ASSIGN(ByteView secret, in.opaque());
               return SecretBytes(secret);
             }));
  TRY_ASSIGN(s.psks, tls::read_vector<PskId>(r, PskId::read));
  return s;
}

void Welcome::write(tls::Writer& w) const {
  w.u16(cipher_suite);
  w.vector_of(secrets, [](tls::Writer& out, const EncryptedGroupSecrets& e) {
    out.opaque(e.new_member);
    write_hpke_ciphertext(out, e.encrypted_group_secrets);
  });
  w.opaque(encrypted_group_info);
}

Result<Welcome> Welcome::read(tls::Reader& r) {
  Welcome welcome;
  TRY_ASSIGN(welcome.cipher_suite, r.u16());
  TRY_ASSIGN(welcome.secrets,
             tls::read_vector<EncryptedGroupSecrets>(r, [](tls::Reader& in) -> Result<EncryptedGroupSecrets> {
               EncryptedGroupSecrets e;
               TRY_ASSIGN(e.new_member, in.opaque_bytes());
               TRY_ASSIGN(e.encrypted_group_secrets, read_hpke_ciphertext(in));
               return e;
             }));
  TRY_ASSIGN(welcome.encrypted_group_info, r.opaque_bytes());
  return welcome;
}

Result<Bytes> Welcome::encode() const {
  tls::Writer w;
  write(w);
  return std::move(w).finish();
}

const EncryptedGroupSecrets* Welcome::entry_for(ByteView key_package_ref) const {
  for (const EncryptedGroupSecrets& e : secrets) {
    // The four-iterator form also compares lengths, so a reference that is merely a prefix does
    // not match.
    if (std::equal(e.new_member.begin(), e.new_member.end(), key_package_ref.begin(), key_package_ref.end())) {
      return &e;
    }
  }
  return nullptr;
}

Result<Welcome> seal_welcome(const GroupInfo& group_info, ByteView joiner_secret, ByteView psk_secret,
                             const std::vector<PskId>& psks, const std::vector<WelcomeRecipient>& recipients) {
  Welcome welcome;
  TRY_ASSIGN(WelcomeKey key, welcome_key(joiner_secret, psk_secret));
  TRY_ASSIGN(Bytes info, group_info.encode());
  // Must precede the loop: this ciphertext is the context of each recipient's encryption, which
  // binds the secrets to this group information.
  TRY_ASSIGN(welcome.encrypted_group_info, crypto::aes128gcm_seal(key.key, key.nonce, {}, info));
  for (const WelcomeRecipient& recipient : recipients) {
    GroupSecrets secrets;
    secrets.joiner_secret = SecretBytes(joiner_secret);
    // A null pointer leaves the field absent. The path secret may differ between recipients, while
    // the joiner secret and PSKs are shared.
    if (recipient.path_secret) secrets.path_secret = *recipient.path_secret;
    secrets.psks = psks;
    tls::Writer w;
    secrets.write(w);
    TRY_ASSIGN(Bytes plaintext, std::move(w).finish());
    // Kept as a Result instead of using TRY_ASSIGN, so the plaintext is wiped on failure as well.
    auto sealed = encrypt_with_label(recipient.init_key, kWelcomeLabel, welcome.encrypted_group_info, plaintext);
    secure_zero(plaintext.data(), plaintext.size());
    if (!sealed.ok()) return sealed.take_error();
    welcome.secrets.push_back(EncryptedGroupSecrets{recipient.key_package_ref, std::move(sealed).value()});
  }
  return welcome;
}

Result<GroupSecrets> open_group_secrets(const Welcome& welcome, ByteView key_package_ref,
                                        ByteView init_private_key) {
  if (welcome.cipher_suite != kCipherSuite) return unusable_welcome("unsupported cipher suite");
  const EncryptedGroupSecrets* entry = welcome.entry_for(key_package_ref);
  if (!entry) return unusable_welcome("not addressed to this key package");
  TRY_ASSIGN(Bytes plaintext, decrypt_with_label(init_private_key, kWelcomeLabel, welcome.encrypted_group_info,
                                                 entry->encrypted_group_secrets));
  // The decoded result is held until the buffer is zeroed, so a decoding error does not skip the
  // wipe.
  auto secrets = tls::decode_all<GroupSecrets>(plaintext, GroupSecrets::read);
  secure_zero(plaintext.data(), plaintext.size());
  return secrets;
}

Result<GroupInfo> open_group_info(const Welcome& welcome, ByteView joiner_secret, ByteView psk_secret) {
  TRY_ASSIGN(WelcomeKey key, welcome_key(joiner_secret, psk_secret));
  auto info = crypto::aes128gcm_open(key.key, key.nonce, {}, welcome.encrypted_group_info);
  // A wrong PSK or joiner secret gives a different key and shows up here as a failed
  // authentication tag.
  if (!info.ok()) return unusable_welcome("group information does not decrypt");
  return GroupInfo::decode(info.value());
}

}  // namespace nalvek::mls
