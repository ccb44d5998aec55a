/*
 * Encodes, signs and protects group messages, and reverses those steps on receipt. A sender fills
 * in the content, signs it, adds the confirmation tag if it is a commit, and then wraps it either
 * as a public message with a membership tag or as an encrypted private message. Both receiving
 * functions rebuild the same authenticated content, whose signature is checked by a separate call
 * to verify. Read and write functions come in pairs that must keep the same field order and the
 * same conditions for optional fields, since signatures, tags and transcript hashes are computed
 * over these bytes.
 */
#include "mls/framing.h"

#include <array>

#include "crypto/aes_gcm.h"
#include "crypto/hmac.h"
#include "crypto/random.h"
#include "mls/labels.h"

namespace nalvek::mls {
namespace {

Error framing_error(const char* why) { return core_failure(std::string("message rejected: ") + why); }

// Only these two sender types have the group context appended to the signed bytes; for the others
// the context passed to sign or verify has no effect.
bool uses_group_context(SenderType type) {
  return type == SenderType::Member || type == SenderType::NewMemberCommit;
}

// The content body of FramedContent and PrivateMessageContent.
void write_body(tls::Writer& w, const FramedContent& c) {
  switch (c.content_type) {
    case ContentType::Application:
      w.opaque(c.application_data);
      break;
    case ContentType::Proposal:
      c.proposal.write(w);
      break;
    case ContentType::Commit:
      c.commit.write(w);
      break;
  }
}

// The caller must have set `content_type` already, as it alone decides how the bytes are parsed.
Result<void> read_body(tls::Reader& r, FramedContent& c) {
  switch (c.content_type) {
    case ContentType::Application: {
      TRY_ASSIGN(c.application_data, r.opaque_bytes());
      return {};
    }
    case ContentType::Proposal: {
      TRY_ASSIGN(c.proposal, Proposal::read(r));
      return {};
    }
    case ContentType::Commit: {
      TRY_ASSIGN(c.commit, Commit::read(r));
      return {};
    }
  }
  return tls::malformed();
}

Result<ContentType> read_content_type(tls::Reader& r) {
  TRY_ASSIGN(uint8_t type, r.u8());
  // Checked before the cast, so the switches over ContentType only meet its three values in parsed
  // messages.
  if (type < 1 || type > 3) return tls::malformed();
  return static_cast<ContentType>(type);
}

Bytes mac(ByteView key, ByteView data) {
  const auto tag = crypto::hmac_sha256(key, data);
  return Bytes(tag.begin(), tag.end());
}

bool equal_constant_time(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

// Covers the signed bytes plus the signature and, for a commit, the confirmation tag. It must
// therefore be computed after both are in place; a change to either one invalidates it.
Result<Bytes> membership_tag(const AuthenticatedContent& content, ByteView membership_key,
                             ByteView group_context) {
  TRY_ASSIGN(const Bytes tbs, content.to_be_signed(group_context));
  tls::Writer w;
  w.raw(tbs);
  content.auth.write(w, content.content.content_type);
  TRY_ASSIGN(const Bytes tbm, std::move(w).finish());
  return mac(membership_key, tbm);
}

// Leaves out the authenticated data, unlike content_aad. Sealing and opening both build it from
// the message's clear header fields, so altering one of them makes decryption fail.
Result<Bytes> sender_data_aad(ByteView group_id, uint64_t epoch, ContentType type) {
  tls::Writer w;
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(static_cast<uint8_t>(type));
  return std::move(w).finish();
}

Result<Bytes> content_aad(ByteView group_id, uint64_t epoch, ContentType type, ByteView authenticated_data) {
  tls::Writer w;
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(static_cast<uint8_t>(type));
  w.opaque(authenticated_data);
  return std::move(w).finish();
}

struct SenderDataKey {
  SecretBytes key;
  SecretBytes nonce;
};

// Key and nonce are derived from the start of the content ciphertext, at most kHashSize bytes; a
// shorter ciphertext is used whole. This ties the sender data to its message, and means the
// content has to be encrypted first.
Result<SenderDataKey> sender_data_key(ByteView sender_data_secret, ByteView ciphertext) {
  const ByteView sample = ciphertext.first(std::min(ciphertext.size(), kHashSize));
  SenderDataKey k;
  TRY_ASSIGN(k.key, expand_with_label(sender_data_secret, "key", sample, kAeadKeySize));
  TRY_ASSIGN(k.nonce, expand_with_label(sender_data_secret, "nonce", sample, kAeadNonceSize));
  return k;
}

// XORs the guard into the first four nonce bytes and leaves the rest as they are: a first byte of
// 0x0f with guard byte 0xf0 becomes 0xff. Applying it with the same guard on receipt gives the
// same nonce, so the guard travels in the sender data.
SecretBytes guarded_nonce(const SecretBytes& nonce, const std::array<uint8_t, 4>& guard) {
  SecretBytes out = nonce;
  for (std::size_t i = 0; i < guard.size(); ++i) out[i] ^= guard[i];
  return out;
}

// Proposals and commits share the handshake ratchet, so application traffic does not use up their
// generations.
RatchetType ratchet_for(ContentType type) {
  return type == ContentType::Application ? RatchetType::Application : RatchetType::Handshake;
}

}  // namespace

void Sender::write(tls::Writer& w) const {
  w.u8(static_cast<uint8_t>(type));
  // The other sender types have no index on the wire; after reading one, `index` keeps its default
  // and must not be taken for a leaf.
  if (type == SenderType::Member || type == SenderType::External) w.u32(index);
}

Result<Sender> Sender::read(tls::Reader& r) {
  Sender s;
  TRY_ASSIGN(uint8_t type, r.u8());
  if (type < 1 || type > 4) return tls::malformed();
  s.type = static_cast<SenderType>(type);
  if (s.type == SenderType::Member || s.type == SenderType::External) {
    TRY_ASSIGN(s.index, r.u32());
  }
  return s;
}

void FramedContent::write(tls::Writer& w) const {
  w.opaque(group_id);
  w.u64(epoch);
  sender.write(w);
  w.opaque(authenticated_data);
  w.u8(static_cast<uint8_t>(content_type));
  write_body(w, *this);
}

Result<FramedContent> FramedContent::read(tls::Reader& r) {
  FramedContent c;
  TRY_ASSIGN(c.group_id, r.opaque_bytes());
  TRY_ASSIGN(c.epoch, r.u64());
  TRY_ASSIGN(c.sender, Sender::read(r));
  TRY_ASSIGN(c.authenticated_data, r.opaque_bytes());
  TRY_ASSIGN(c.content_type, read_content_type(r));
  TRY(read_body(r, c));
  return c;
}

void FramedContentAuthData::write(tls::Writer& w, ContentType type) const {
  w.opaque(signature);
  // The tag is present for commits only and depends on a content type that is not stored here, so
  // reader and writer must be given the same one.
  if (type == ContentType::Commit) w.opaque(confirmation_tag);
}

Result<FramedContentAuthData> FramedContentAuthData::read(tls::Reader& r, ContentType type) {
  FramedContentAuthData a;
  TRY_ASSIGN(a.signature, r.opaque_bytes());
  if (type == ContentType::Commit) {
    TRY_ASSIGN(a.confirmation_tag, r.opaque_bytes());
  }
  return a;
}

void AuthenticatedContent::write(tls::Writer& w) const {
  w.u16(static_cast<uint16_t>(wire_format));
  content.write(w);
  auth.write(w, content.content_type);
}

Result<AuthenticatedContent> AuthenticatedContent::read(tls::Reader& r) {
  AuthenticatedContent a;
  TRY_ASSIGN(uint16_t format, r.u16());
  // Only these two formats carry framed content, so the other wire formats accepted by
  // read_message_header are refused here.
  if (format != static_cast<uint16_t>(WireFormat::PublicMessage) &&
      format != static_cast<uint16_t>(WireFormat::PrivateMessage)) {
    return tls::malformed();
  }
  a.wire_format = static_cast<WireFormat>(format);
  TRY_ASSIGN(a.content, FramedContent::read(r));
  TRY_ASSIGN(a.auth, FramedContentAuthData::read(r, a.content.content_type));
  return a;
}

Result<Bytes> AuthenticatedContent::encode() const {
  tls::Writer w;
  write(w);
  return std::move(w).finish();
}

// The wire format is part of the signed bytes, so content signed for one kind of message does not
// verify as the other. The group context is appended raw, without a length prefix.
Result<Bytes> AuthenticatedContent::to_be_signed(ByteView group_context) const {
  tls::Writer w;
  w.u16(kProtocolVersionMls10);
  w.u16(static_cast<uint16_t>(wire_format));
  content.write(w);
  if (uses_group_context(content.sender.type)) w.raw(group_context);
  return std::move(w).finish();
}

// All of the content and the wire format must be final before this call; changing them afterwards
// breaks the signature. The confirmation tag is not covered and may be set later.
Result<void> AuthenticatedContent::sign(ByteView signature_seed, ByteView group_context) {
  TRY_ASSIGN(const Bytes tbs, to_be_signed(group_context));
  TRY_ASSIGN(auth.signature, sign_with_label(signature_seed, "FramedContentTBS", tbs));
  return {};
}

bool AuthenticatedContent::verify(ByteView signature_key, ByteView group_context) const {
  auto tbs = to_be_signed(group_context);
  // Content that cannot be encoded counts as not verified instead of giving a separate error.
  return tbs.ok() && verify_with_label(signature_key, "FramedContentTBS", tbs.value(), auth.signature);
}

// Takes in the signature but leaves out the confirmation tag, which is itself computed from the
// transcript hash this input leads to.
Result<Bytes> AuthenticatedContent::confirmed_transcript_input() const {
  tls::Writer w;
  w.u16(static_cast<uint16_t>(wire_format));
  content.write(w);
  w.opaque(auth.signature);
  return std::move(w).finish();
}

void PublicMessage::write(tls::Writer& w) const {
  content.write(w);
  auth.write(w, content.content_type);
  // Only members hold the membership key, so messages from other sender types have no tag field at
  // all, not even an empty one.
  if (content.sender.type == SenderType::Member) w.opaque(membership_tag);
}

Result<PublicMessage> PublicMessage::read(tls::Reader& r) {
  PublicMessage m;
  TRY_ASSIGN(m.content, FramedContent::read(r));
  TRY_ASSIGN(m.auth, FramedContentAuthData::read(r, m.content.content_type));
  if (m.content.sender.type == SenderType::Member) {
    TRY_ASSIGN(m.membership_tag, r.opaque_bytes());
  }
  return m;
}

Result<PublicMessage> protect_public(const AuthenticatedContent& content, ByteView membership_key,
                                     ByteView group_context) {
  if (content.content.content_type == ContentType::Application) {
    return framing_error("application data must be encrypted");
  }
  // The signature already covers the wire format, so it cannot be switched at this point; the
  // caller has to choose it before signing.
  if (content.wire_format != WireFormat::PublicMessage) return framing_error("wrong wire format");
  PublicMessage m{content.content, content.auth, {}};
  if (content.content.sender.type == SenderType::Member) {
    TRY_ASSIGN(m.membership_tag, membership_tag(content, membership_key, group_context));
  }
  return m;
}

// Checks the membership tag of member messages and nothing else. Messages from other senders pass
// through without a tag check, and the signature is left for the caller to verify.
Result<AuthenticatedContent> unprotect_public(const PublicMessage& message, ByteView membership_key,
                                              ByteView group_context) {
  if (message.content.content_type == ContentType::Application) {
    return framing_error("application data sent in the clear");
  }
  // The wire format is not a field of PublicMessage, so it is put back here; both the tag and the
  // signature are computed over it.
  AuthenticatedContent content{WireFormat::PublicMessage, message.content, message.auth};
  if (message.content.sender.type == SenderType::Member) {
    TRY_ASSIGN(const Bytes expected, membership_tag(content, membership_key, group_context));
    if (!equal_constant_time(expected, message.membership_tag)) return framing_error("bad membership tag");
  }
  return content;
}

void PrivateMessage::write(tls::Writer& w) const {
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(static_cast<uint8_t>(content_type));
  w.opaque(authenticated_data);
  w.opaque(encrypted_sender_data);
  w.opaque(ciphertext);
}

Result<PrivateMessage> PrivateMessage::read(tls::Reader& r) {
  PrivateMessage m;
  TRY_ASSIGN(m.group_id, r.opaque_bytes());
  TRY_ASSIGN(m.epoch, r.u64());
  TRY_ASSIGN(m.content_type, read_content_type(r));
  TRY_ASSIGN(m.authenticated_data, r.opaque_bytes());
  TRY_ASSIGN(m.encrypted_sender_data, r.opaque_bytes());
  TRY_ASSIGN(m.ciphertext, r.opaque_bytes());
  return m;
}

// Encrypts in two layers: the content under a key from the sender's ratchet, then the sender's
// position and key generation under a key derived from that ciphertext. `padding` is the number of
// zero bytes added to hide the length of the content.
Result<PrivateMessage> protect_private(const AuthenticatedContent& content, SecretTree& secrets,
                                       ByteView sender_data_secret, std::size_t padding) {
  const FramedContent& c = content.content;
  if (content.wire_format != WireFormat::PrivateMessage) return framing_error("wrong wire format");
  if (c.sender.type != SenderType::Member) return framing_error("only members encrypt");

  tls::Writer plain;
  write_body(plain, c);
  content.auth.write(plain, c.content_type);
  TRY_ASSIGN(Bytes plaintext, std::move(plain).finish());
  plaintext.resize(plaintext.size() + padding, 0);

  std::array<uint8_t, 4> guard{};
  // Drawn before the ratchet key is requested, so a failing random source does not cost a
  // generation.
  TRY(crypto::random_bytes(guard));
  TRY_ASSIGN(const RatchetKey key, secrets.next_sending_key(c.sender.index, ratchet_for(c.content_type)));

  PrivateMessage m;
  m.group_id = c.group_id;
  m.epoch = c.epoch;
  m.content_type = c.content_type;
  m.authenticated_data = c.authenticated_data;
  TRY_ASSIGN(const Bytes aad, content_aad(m.group_id, m.epoch, m.content_type, m.authenticated_data));
  TRY_ASSIGN(m.ciphertext, crypto::aes128gcm_seal(key.key, guarded_nonce(key.nonce, guard), aad, plaintext));

  // Twelve bytes in all: leaf index, generation and guard, four bytes each. The receiver needs
  // them to find the content key, so they cannot be inside the content ciphertext.
  tls::Writer sender_data;
  sender_data.u32(c.sender.index);
  sender_data.u32(key.generation);
  sender_data.raw(guard);
  TRY_ASSIGN(const Bytes sender_plain, std::move(sender_data).finish());
  TRY_ASSIGN(const SenderDataKey sdk, sender_data_key(sender_data_secret, m.ciphertext));
  TRY_ASSIGN(const Bytes sd_aad, sender_data_aad(m.group_id, m.epoch, m.content_type));
  TRY_ASSIGN(m.encrypted_sender_data, crypto::aes128gcm_seal(sdk.key, sdk.nonce, sd_aad, sender_plain));
  return m;
}

// Undoes the two layers in reverse order. The sender data is opened first, because it names the
// leaf and generation whose key opens the content.
Result<AuthenticatedContent> unprotect_private(const PrivateMessage& message, SecretTree& secrets,
                                               ByteView sender_data_secret) {
  TRY_ASSIGN(const SenderDataKey sdk, sender_data_key(sender_data_secret, message.ciphertext));
  TRY_ASSIGN(const Bytes sd_aad, sender_data_aad(message.group_id, message.epoch, message.content_type));
  auto sender_plain = crypto::aes128gcm_open(sdk.key, sdk.nonce, sd_aad, message.encrypted_sender_data);
  if (!sender_plain.ok()) return framing_error("sender data does not decrypt");
  uint32_t leaf = 0, generation = 0;
  std::array<uint8_t, 4> guard{};
  {
    tls::Reader r(sender_plain.value());
    TRY_ASSIGN(leaf, r.u32());
    TRY_ASSIGN(generation, r.u32());
    TRY_ASSIGN(const ByteView g, r.raw(4));
    std::copy(g.begin(), g.end(), guard.begin());
    // Rejects sender data that is longer than the twelve expected bytes.
    TRY(r.finish());
  }

  const RatchetType type = ratchet_for(message.content_type);
  TRY_ASSIGN(const RatchetKey key, secrets.receiving_key(leaf, type, generation));
  TRY_ASSIGN(const Bytes aad, content_aad(message.group_id, message.epoch, message.content_type,
                                          message.authenticated_data));
  auto plaintext = crypto::aes128gcm_open(key.key, guarded_nonce(key.nonce, guard), aad, message.ciphertext);
  if (!plaintext.ok()) return framing_error("content does not decrypt");
  // Reached only once the content has opened, so a message that fails to decrypt does not consume
  // the key the genuine one needs.
  TRY(secrets.consume(leaf, type, key));

  AuthenticatedContent out;
  out.wire_format = WireFormat::PrivateMessage;
  FramedContent& c = out.content;
  c.group_id = message.group_id;
  c.epoch = message.epoch;
  // The sender is rebuilt as a member because protect_private refuses all other types; the leaf
  // comes from the decrypted sender data.
  c.sender = Sender{SenderType::Member, leaf};
  c.authenticated_data = message.authenticated_data;
  c.content_type = message.content_type;
  tls::Reader r(plaintext.value());
  TRY(read_body(r, c));
  TRY_ASSIGN(out.auth, FramedContentAuthData::read(r, c.content_type));
  // The padding has no length field: whatever follows the body and the auth data is padding. With
  // a padding of 3, exactly three zero bytes remain here, and with 0 the loop does not run.
  TRY_ASSIGN(const ByteView padding, r.raw(r.remaining()));
  for (uint8_t b : padding) {
    // Nonzero padding is an error, so no extra data can travel unnoticed behind the content.
    if (b != 0) return tls::malformed();
  }
  return out;
}

void write_message_header(tls::Writer& w, WireFormat format) {
  w.u16(kProtocolVersionMls10);
  w.u16(static_cast<uint16_t>(format));
}

Result<WireFormat> read_message_header(tls::Reader& r) {
  TRY_ASSIGN(uint16_t version, r.u16());
  if (version != kProtocolVersionMls10) return tls::malformed();
  TRY_ASSIGN(uint16_t format, r.u16());
  // Accepts all five wire formats; choosing the right reader for the one returned is up to the
  // caller.
  if (format < 1 || format > 5) return tls::malformed();
  return static_cast<WireFormat>(format);
}

}  // namespace nalvek::mls
