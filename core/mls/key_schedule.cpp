/*
 * Derives the secrets of an epoch, the pre-shared key input, the external join secret and the
 * transcript hashes. The init secret of one epoch and the commit secret give the joiner secret,
 * which is combined with the PSK secret to give both the welcome secret and the epoch's secrets;
 * the init secret among these feeds the next epoch. The functions keep no state between calls, so
 * members agree only if they pass identical bytes in the same order.
 */
#include "mls/key_schedule.h"

#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto/hpke.h"
#include "crypto/sha2.h"
#include "mls/labels.h"

namespace nalvek::mls {
namespace {

// The salt comes first. Swapping the arguments still compiles but gives a different secret.
SecretBytes extract(ByteView salt, ByteView ikm) { return crypto::hkdf_extract(salt, ikm); }

const SecretBytes& zero_secret() {
  static const SecretBytes zero(kHashSize);
  return zero;
}

Bytes hash(ByteView data) {
  const auto digest = crypto::sha256(data);
  return Bytes(digest.begin(), digest.end());
}

}  // namespace

Result<SecretBytes> derive_joiner_secret(ByteView previous_init_secret, ByteView commit_secret,
                                         ByteView group_context) {
  // The old init secret is the salt and the commit secret the key material, so the result depends
  // on both.
  const SecretBytes prk = extract(previous_init_secret, commit_secret);
  return expand_with_label(prk, "joiner", group_context, kHashSize);
}

Result<SecretBytes> derive_welcome_secret(ByteView joiner_secret, ByteView psk_secret) {
  // Same extraction as in derive_epoch_secrets, but without the group context, which a joiner
  // learns only after decrypting the group information with this secret.
  const SecretBytes member = extract(joiner_secret, psk_secret);
  return derive_secret(member, "welcome");
}

Result<EpochSecrets> derive_epoch_secrets(ByteView joiner_secret, ByteView psk_secret,
                                          ByteView group_context) {
  const SecretBytes member = extract(joiner_secret, psk_secret);
  // The group context enters here, so members whose contexts differ get unrelated secrets. The
  // epoch secret itself stays local, and only values derived from it under separate labels are
  // returned.
  TRY_ASSIGN(const SecretBytes epoch, expand_with_label(member, "epoch", group_context, kHashSize));
  EpochSecrets s;
  TRY_ASSIGN(s.sender_data_secret, derive_secret(epoch, "sender data"));
  TRY_ASSIGN(s.encryption_secret, derive_secret(epoch, "encryption"));
  TRY_ASSIGN(s.exporter_secret, derive_secret(epoch, "exporter"));
  TRY_ASSIGN(s.external_secret, derive_secret(epoch, "external"));
  TRY_ASSIGN(s.confirmation_key, derive_secret(epoch, "confirm"));
  TRY_ASSIGN(s.membership_key, derive_secret(epoch, "membership"));
  TRY_ASSIGN(s.resumption_psk, derive_secret(epoch, "resumption"));
  TRY_ASSIGN(s.epoch_authenticator, derive_secret(epoch, "authentication"));
  TRY_ASSIGN(s.init_secret, derive_secret(epoch, "init"));
  return s;
}

Result<SecretBytes> mls_exporter(ByteView exporter_secret, std::string_view label, ByteView context,
                                 uint16_t length) {
  TRY_ASSIGN(const SecretBytes labelled, derive_secret(exporter_secret, label));
  // The label was used in the step before; the context is hashed to a fixed size, and only this
  // last step depends on the requested length.
  return expand_with_label(labelled, "exported", hash(context), length);
}

Result<Bytes> external_public_key(ByteView external_secret) {
  // The derivation is deterministic, so receive_external_init can rebuild the matching private key
  // from the same secret and it need not be stored.
  TRY_ASSIGN(auto pair, crypto::hpke::derive_key_pair(external_secret));
  return std::move(pair.public_key);
}

namespace {
constexpr std::string_view kExternalInitLabel = "MLS 1.0 external init secret";

Result<SecretBytes> external_private_key(ByteView external_secret) {
  TRY_ASSIGN(auto pair, crypto::hpke::derive_key_pair(external_secret));
  return std::move(pair.private_key);
}

ByteView label_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
}  // namespace

// The joiner encapsulates to the group's external key and sends only kem_output. Both sides then
// export the same init secret, which requires the same empty info and the same label here and in
// receive_external_init.
Result<ExternalInit> make_external_init(ByteView external_pub) {
  TRY_ASSIGN(auto sender, crypto::hpke::setup_base_s(external_pub, {}));
  ExternalInit out;
  out.kem_output = std::move(sender.enc);
  TRY_ASSIGN(out.init_secret, sender.context.export_secret(label_bytes(kExternalInitLabel), kHashSize));
  return out;
}

Result<SecretBytes> receive_external_init(ByteView external_secret, ByteView kem_output) {
  TRY_ASSIGN(const SecretBytes private_key, external_private_key(external_secret));
  TRY_ASSIGN(auto context, crypto::hpke::setup_base_r(kem_output, private_key, {}));
  return context.export_secret(label_bytes(kExternalInitLabel), kHashSize);
}

void PskId::write(tls::Writer& w) const {
  w.u8(static_cast<uint8_t>(type));
  // The type byte decides which fields follow: an external key has just its id, a resumption key
  // has usage, group and epoch. The nonce closes both forms.
  if (type == Type::External) {
    w.opaque(psk_id);
  } else {
    w.u8(usage);
    w.opaque(psk_group_id);
    w.u64(psk_epoch);
  }
  w.opaque(psk_nonce);
}

Result<PskId> PskId::read(tls::Reader& r) {
  PskId id;
  TRY_ASSIGN(uint8_t type, r.u8());
  if (type == static_cast<uint8_t>(Type::External)) {
    id.type = Type::External;
    TRY_ASSIGN(id.psk_id, r.opaque_bytes());
  } else if (type == static_cast<uint8_t>(Type::Resumption)) {
    id.type = Type::Resumption;
    TRY_ASSIGN(id.usage, r.u8());
    // Usages 1 to 3 are accepted; 0 and 4 are malformed.
    if (id.usage < 1 || id.usage > 3) return tls::malformed();
    TRY_ASSIGN(id.psk_group_id, r.opaque_bytes());
    TRY_ASSIGN(id.psk_epoch, r.u64());
  } else {
    return tls::malformed();
  }
  TRY_ASSIGN(id.psk_nonce, r.opaque_bytes());
  return id;
}

Result<SecretBytes> derive_psk_secret(const std::vector<PskInput>& psks) {
  // Index and count are written as 16-bit values. Without this limit, 65536 keys would be cast to
  // a count of 0, and the loop would skip them all.
  if (psks.size() > 0xFFFF) return core_failure("too many pre-shared keys");
  // This starting value is also the result for an empty list.
  SecretBytes secret = zero_secret();
  const auto count = static_cast<uint16_t>(psks.size());
  for (uint16_t i = 0; i < count; ++i) {
    tls::Writer w;
    psks[i].id.write(w);
    // Each key is bound to its place and to the total: of two keys, the first gets 0 and 2, the
    // second 1 and 2. Reordering or dropping a key therefore changes the result.
    w.u16(i);
    w.u16(count);
    TRY_ASSIGN(const Bytes psk_label, std::move(w).finish());
    const SecretBytes extracted = extract(zero_secret(), psks[i].psk);
    TRY_ASSIGN(const SecretBytes input, expand_with_label(extracted, "derived psk", psk_label, kHashSize));
    // The running secret is the key material and the new input the salt, so each round builds on
    // all earlier ones.
    secret = extract(input, secret);
  }
  return secret;
}

Bytes confirmed_transcript_hash(ByteView interim_before, ByteView confirmed_input) {
  crypto::Sha256 h;
  h.update(interim_before);
  h.update(confirmed_input);
  const auto digest = h.finish();
  return Bytes(digest.begin(), digest.end());
}

Result<Bytes> interim_transcript_hash(ByteView confirmed_hash, ByteView confirmation_tag) {
  tls::Writer w;
  // The hash goes in raw and the tag with a length prefix. The result is the interim_before of the
  // next confirmed hash, which chains the commits together.
  w.raw(confirmed_hash);
  w.opaque(confirmation_tag);
  TRY_ASSIGN(const Bytes input, std::move(w).finish());
  return hash(input);
}

Bytes confirmation_tag(ByteView confirmation_key, ByteView confirmed_hash) {
  // The MAC covers the confirmed transcript hash, so a matching tag shows agreement on both the
  // epoch's key and the history.
  const auto mac = crypto::hmac_sha256(confirmation_key, confirmed_hash);
  return Bytes(mac.begin(), mac.end());
}

}  // namespace nalvek::mls
