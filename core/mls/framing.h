#pragma once
// Message framing (RFC 9420 section 6): FramedContent and its authentication, PublicMessage with
// the membership tag, PrivateMessage with sender-data and content encryption, and the MLSMessage
// envelope.
#include <cstdint>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/group_context.h"
#include "mls/proposals.h"
#include "mls/secret_tree.h"
#include "tls/codec.h"

namespace nalvek::mls {

enum class WireFormat : uint16_t {
  PublicMessage = 1,
  PrivateMessage = 2,
  Welcome = 3,
  GroupInfo = 4,
  KeyPackage = 5,
};

enum class ContentType : uint8_t { Application = 1, Proposal = 2, Commit = 3 };

enum class SenderType : uint8_t { Member = 1, External = 2, NewMemberProposal = 3, NewMemberCommit = 4 };

struct Sender {
  SenderType type = SenderType::Member;
  uint32_t index = 0;  // leaf_index or sender_index

  void write(tls::Writer& w) const;
  static Result<Sender> read(tls::Reader& r);
};

struct FramedContent {
  Bytes group_id;
  uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  ContentType content_type = ContentType::Application;
  Bytes application_data;  // application
  Proposal proposal;       // proposal
  Commit commit;           // commit

  void write(tls::Writer& w) const;
  static Result<FramedContent> read(tls::Reader& r);
};

struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;  // commits only

  void write(tls::Writer& w, ContentType type) const;
  static Result<FramedContentAuthData> read(tls::Reader& r, ContentType type);
};

struct AuthenticatedContent {
  WireFormat wire_format = WireFormat::PrivateMessage;
  FramedContent content;
  FramedContentAuthData auth;

  void write(tls::Writer& w) const;
  static Result<AuthenticatedContent> read(tls::Reader& r);
  Result<Bytes> encode() const;

  // FramedContentTBS; `group_context` is the encoded GroupContext, used for member and
  // new_member_commit senders.
  Result<Bytes> to_be_signed(ByteView group_context) const;
  Result<void> sign(ByteView signature_seed, ByteView group_context);
  bool verify(ByteView signature_key, ByteView group_context) const;

  // ConfirmedTranscriptHashInput: wire_format, content, signature.
  Result<Bytes> confirmed_transcript_input() const;
};

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  Bytes membership_tag;  // member senders only

  void write(tls::Writer& w) const;
  static Result<PublicMessage> read(tls::Reader& r);
};

// Adds the membership tag for member senders. Application data cannot be sent in the clear.
Result<PublicMessage> protect_public(const AuthenticatedContent& content, ByteView membership_key,
                                     ByteView group_context);
// Checks the membership tag of member senders; the signature is the caller's check.
Result<AuthenticatedContent> unprotect_public(const PublicMessage& message, ByteView membership_key,
                                              ByteView group_context);

struct PrivateMessage {
  Bytes group_id;
  uint64_t epoch = 0;
  ContentType content_type = ContentType::Application;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;

  void write(tls::Writer& w) const;
  static Result<PrivateMessage> read(tls::Reader& r);
};

// Encrypts with the next key of the sender's ratchet (consumed) and a fresh reuse guard.
Result<PrivateMessage> protect_private(const AuthenticatedContent& content, SecretTree& secrets,
                                       ByteView sender_data_secret, std::size_t padding = 0);
// Decrypts sender data and content; the key is consumed once the content decrypts. Padding must
// be all zeros. The signature and the sender's leaf being a member are the caller's checks.
Result<AuthenticatedContent> unprotect_private(const PrivateMessage& message, SecretTree& secrets,
                                               ByteView sender_data_secret);

// The MLSMessage envelope: version mls10 and the wire format; the body follows.
void write_message_header(tls::Writer& w, WireFormat format);
Result<WireFormat> read_message_header(tls::Reader& r);

}  // namespace nalvek::mls
