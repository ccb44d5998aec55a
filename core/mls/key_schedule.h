#pragma once
// The per-epoch key schedule, PSK secret, exporter and transcript hashes (RFC 9420 section 8).
#include <cstdint>
#include <string_view>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/group_context.h"
#include "tls/codec.h"

namespace nalvek::mls {

// The secrets of one epoch that outlive its derivation.
struct EpochSecrets {
  SecretBytes sender_data_secret;
  SecretBytes encryption_secret;
  SecretBytes exporter_secret;
  SecretBytes external_secret;
  SecretBytes confirmation_key;
  SecretBytes membership_key;
  SecretBytes resumption_psk;
  SecretBytes epoch_authenticator;
  SecretBytes init_secret;  // of this epoch, feeding the next one
};

// joiner_secret = ExpandWithLabel(Extract(init_secret, commit_secret), "joiner", GroupContext, Nh).
Result<SecretBytes> derive_joiner_secret(ByteView previous_init_secret, ByteView commit_secret,
                                         ByteView group_context);
Result<SecretBytes> derive_welcome_secret(ByteView joiner_secret, ByteView psk_secret);
Result<EpochSecrets> derive_epoch_secrets(ByteView joiner_secret, ByteView psk_secret,
                                          ByteView group_context);

// MLS-Exporter(label, context, length).
Result<SecretBytes> mls_exporter(ByteView exporter_secret, std::string_view label, ByteView context,
                                 uint16_t length);

// The X25519 public key of the HPKE key pair derived from the external secret.
Result<Bytes> external_public_key(ByteView external_secret);

// The init secret an external joiner sends through HPKE to `external_pub` ...
struct ExternalInit {
  Bytes kem_output;
  SecretBytes init_secret;
};
Result<ExternalInit> make_external_init(ByteView external_pub);
// ... and how members recover it.
Result<SecretBytes> receive_external_init(ByteView external_secret, ByteView kem_output);

// PreSharedKeyID, external or resumption.
struct PskId {
  enum class Type : uint8_t { External = 1, Resumption = 2 };
  Type type = Type::External;
  Bytes psk_id;  // external
  uint8_t usage = 0;  // resumption
  Bytes psk_group_id;
  uint64_t psk_epoch = 0;
  Bytes psk_nonce;

  void write(tls::Writer& w) const;
  static Result<PskId> read(tls::Reader& r);
  bool operator==(const PskId&) const = default;
};

struct PskInput {
  PskId id;
  SecretBytes psk;
};

// The chained PSK secret; the all-zero secret when `psks` is empty.
Result<SecretBytes> derive_psk_secret(const std::vector<PskInput>& psks);

// Transcript hashes. `confirmed_input` is the encoded ConfirmedTranscriptHashInput
// (wire_format, FramedContent, signature) of the commit.
Bytes confirmed_transcript_hash(ByteView interim_before, ByteView confirmed_input);
Result<Bytes> interim_transcript_hash(ByteView confirmed_hash, ByteView confirmation_tag);
// MAC(confirmation_key, confirmed_transcript_hash).
Bytes confirmation_tag(ByteView confirmation_key, ByteView confirmed_hash);

}  // namespace nalvek::mls
