// Message protection, transcript hashes and wire encodings against message-protection.json,
// transcript-hashes.json and messages.json.
#include "mls/framing.h"
#include "mls/key_schedule.h"
#include "mls/welcome.h"
#include "vector_cases.h"

namespace nalvek::mls {
namespace {

using test::hex_of;
using test::must;

// T can't be deduced from the arguments, so callers name it. The reader is passed in because some
// inputs start with a message header that has to be read first, while others start with the
// structure itself.
template <class T, class F>
Result<T> decode(ByteView bytes, F&& read) {
  return tls::decode_all<T>(bytes, read);
}

// Takes any type that has a write(Writer&) member. finish() is called on the moved writer, so the
// writer is spent afterwards.
template <class T>
Bytes encode(const T& value) {
  tls::Writer w;
  value.write(w);
  return must(std::move(w).finish());
}

// The header is read first and leaves the reader at the start of the body. Any other wire format
// stops here as malformed, before PublicMessage::read can take the bytes of a different structure
// for its own.
Result<PublicMessage> read_public(ByteView bytes) {
  return decode<PublicMessage>(bytes, [](tls::Reader& r) -> Result<PublicMessage> {
    TRY_ASSIGN(WireFormat format, read_message_header(r));
    if (format != WireFormat::PublicMessage) return tls::malformed();
    return PublicMessage::read(r);
  });
}

Result<PrivateMessage> read_private(ByteView bytes) {
  return decode<PrivateMessage>(bytes, [](tls::Reader& r) -> Result<PrivateMessage> {
    TRY_ASSIGN(WireFormat format, read_message_header(r));
    if (format != WireFormat::PrivateMessage) return tls::malformed();
    return PrivateMessage::read(r);
  });
}

// The raw content of a FramedContent, encoded the way the vectors give it.
Bytes body_of(const FramedContent& c) {
  // Application data comes back as it is, while proposals and commits are encoded again, so
  // comparing the result with the vector also tests their writers. A content type outside these
  // three gives empty bytes.
  switch (c.content_type) {
    case ContentType::Application:
      return c.application_data;
    case ContentType::Proposal:
      return encode(c.proposal);
    case ContentType::Commit:
      return encode(c.commit);
  }
  return {};
}

// One entry of message-protection.json. The check methods are const and build their own secret
// trees, so a key used up by one check can't affect the next and their order doesn't matter.
struct ProtectionCase {
  GroupContext context;
  Bytes encoded_context;
  Bytes signature_priv, signature_pub, encryption_secret, sender_data_secret, membership_key;

  explicit ProtectionCase(const nlohmann::json& c) {
    context.group_id = hex_of(c, "group_id");
    context.epoch = c["epoch"].get<uint64_t>();
    context.tree_hash = hex_of(c, "tree_hash");
    context.confirmed_transcript_hash = hex_of(c, "confirmed_transcript_hash");
    // Must follow the four assignments above, because the encoding is a snapshot. Signing,
    // verifying and the membership checks all take these bytes, not `context` itself.
    encoded_context = must(context.encode());
    signature_priv = hex_of(c, "signature_priv");
    signature_pub = hex_of(c, "signature_pub");
    encryption_secret = hex_of(c, "encryption_secret");
    sender_data_secret = hex_of(c, "sender_data_secret");
    membership_key = hex_of(c, "membership_key");
  }

  // Each call derives a new tree from the same encryption secret, with no key used yet.
  SecretTree tree() const { return SecretTree(encryption_secret, 2, {5, 1000}); }

  // Builds and signs a message around the raw vector bytes, sent by member 1 in the group and
  // epoch of `context`. The wire format is set before sign() because MLS signatures cover it, so
  // content made for one format can't be reused for the other.
  AuthenticatedContent content_of(ContentType type, ByteView raw, WireFormat format) const {
    AuthenticatedContent a;
    a.wire_format = format;
    a.content.group_id = context.group_id;
    a.content.epoch = context.epoch;
    a.content.sender = Sender{SenderType::Member, 1};
    a.content.content_type = type;
    tls::Reader r(raw);
    if (type == ContentType::Application) {
      a.content.application_data = Bytes(raw.begin(), raw.end());
    } else if (type == ContentType::Proposal) {
      a.content.proposal = must(Proposal::read(r));
    } else {
      a.content.commit = must(Commit::read(r));
      // The raw commit bytes hold no confirmation tag, so a fixed filler of 32 bytes goes in. The
      // checks in this struct never compare it with a tag derived from a key.
      a.auth.confirmation_tag = Bytes(32, 0xC7);
    }
    EXPECT_TRUE(a.sign(signature_priv, encoded_context).ok());
    return a;
  }

  // Works in two halves: first the message given by the vector is opened and its body compared,
  // then a message built by content_of goes through protect and unprotect. The second half needs
  // no body comparison, since the signature covers the content.
  void check_public(ContentType type, ByteView raw, ByteView given) const {
    const PublicMessage message = must(read_public(given));
    const AuthenticatedContent opened = must(unprotect_public(message, membership_key, encoded_context));
    EXPECT_TRUE(opened.verify(signature_pub, encoded_context));
    EXPECT_EQ(test::hex(body_of(opened.content)), test::hex(raw));

    const AuthenticatedContent ours = content_of(type, raw, WireFormat::PublicMessage);
    const PublicMessage protected_ = must(protect_public(ours, membership_key, encoded_context));
    const AuthenticatedContent back = must(unprotect_public(protected_, membership_key, encoded_context));
    EXPECT_TRUE(back.verify(signature_pub, encoded_context));
    EXPECT_FALSE(unprotect_public(protected_, Bytes(32, 0), encoded_context).ok()) << "wrong membership key";
  }

  void check_private(ContentType type, ByteView raw, ByteView given) const {
    SecretTree secrets = tree();
    const PrivateMessage message = must(read_private(given));
    const AuthenticatedContent opened = must(unprotect_private(message, secrets, sender_data_secret));
    EXPECT_TRUE(opened.verify(signature_pub, encoded_context));
    EXPECT_EQ(test::hex(body_of(opened.content)), test::hex(raw));
    // Depends on `secrets` being the same tree that opened the message above, where that message's
    // key is now used up. With a new tree the message would open again.
    EXPECT_FALSE(unprotect_private(message, secrets, sender_data_secret).ok()) << "key used twice";

    // Two trees from one secret stand for the two ends. The receiver has to derive the key itself
    // and can't lean on state left behind by sealing.
    SecretTree sender = tree(), receiver = tree();
    const AuthenticatedContent ours = content_of(type, raw, WireFormat::PrivateMessage);
    const PrivateMessage sealed = must(protect_private(ours, sender, sender_data_secret));
    const AuthenticatedContent back = must(unprotect_private(sealed, receiver, sender_data_secret));
    EXPECT_TRUE(back.verify(signature_pub, encoded_context));
    EXPECT_EQ(test::hex(body_of(back.content)), test::hex(raw));
  }
};

TEST(MessageProtectionVectors, AllCases) {
  test::for_each_case("message-protection.json", [](const nlohmann::json& c) {
    const ProtectionCase p(c);
    p.check_public(ContentType::Proposal, hex_of(c, "proposal"), hex_of(c, "proposal_pub"));
    p.check_public(ContentType::Commit, hex_of(c, "commit"), hex_of(c, "commit_pub"));
    p.check_private(ContentType::Proposal, hex_of(c, "proposal"), hex_of(c, "proposal_priv"));
    p.check_private(ContentType::Commit, hex_of(c, "commit"), hex_of(c, "commit_priv"));
    p.check_private(ContentType::Application, hex_of(c, "application"), hex_of(c, "application_priv"));
    // This content is correctly signed and already marked as PublicMessage, so what remains to
    // refuse is its type: MLS lets application data travel only encrypted.
    const AuthenticatedContent app =
        p.content_of(ContentType::Application, hex_of(c, "application"), WireFormat::PublicMessage);
    EXPECT_FALSE(protect_public(app, p.membership_key, p.encoded_context).ok());
  });
}

class PrivateMessageTampering : public ::testing::Test {
 protected:
  // The secrets are declared before the trees because members are initialised in declaration order
  // and both trees read `secret`.
  Bytes secret = Bytes(32, 0x11), sender_data_secret = Bytes(32, 0x22), seed = Bytes(32, 0x33);
  SecretTree sender{secret, 2, {5, 1000}};
  SecretTree receiver{secret, 2, {5, 1000}};

  // Content type and wire format keep their default values. The signature is made over an empty
  // context, which is enough here because the tests of this fixture never call verify().
  PrivateMessage seal(std::size_t padding = 0) {
    AuthenticatedContent a;
    a.content.group_id = {1, 2, 3};
    a.content.epoch = 7;
    a.content.sender = Sender{SenderType::Member, 0};
    a.content.application_data = {'h', 'i'};
    EXPECT_TRUE(a.sign(seed, {}).ok());
    return must(protect_private(a, sender, sender_data_secret, padding));
  }
};

TEST_F(PrivateMessageTampering, AnyChangedFieldIsRejected) {
  const PrivateMessage good = seal();
  struct Case {
    const char* what;
    void (*change)(PrivateMessage&);
  } cases[] = {
      {"epoch", [](PrivateMessage& m) { m.epoch += 1; }},
      {"group id", [](PrivateMessage& m) { m.group_id.push_back(0); }},
      {"authenticated data", [](PrivateMessage& m) { m.authenticated_data = {9}; }},
      {"sender data", [](PrivateMessage& m) { m.encrypted_sender_data[0] ^= 1; }},
      {"ciphertext", [](PrivateMessage& m) { m.ciphertext.back() ^= 1; }},
      {"content type", [](PrivateMessage& m) { m.content_type = ContentType::Proposal; }},
  };
  // Every case changes a fresh copy of `good`, so one field differs at a time. All six share one
  // receiver, which the last check depends on.
  for (const Case& c : cases) {
    PrivateMessage bad = good;
    c.change(bad);
    EXPECT_FALSE(unprotect_private(bad, receiver, sender_data_secret).ok()) << c.what;
  }
  // The receiver has refused six altered copies by now. Had one of them used up the key, the
  // untouched message would fail here.
  EXPECT_TRUE(unprotect_private(good, receiver, sender_data_secret).ok()) << "failures consumed no key";
}

TEST_F(PrivateMessageTampering, PaddingIsZerosAndAccepted) {
  // Asks for 16 bytes of padding. The opened data must still be exactly the two bytes of "hi", so
  // the padding has to be removed on opening and not handed to the caller.
  const PrivateMessage padded = seal(16);
  const AuthenticatedContent opened = must(unprotect_private(padded, receiver, sender_data_secret));
  EXPECT_EQ(opened.content.application_data, (Bytes{'h', 'i'}));
}

TEST(TranscriptHashVectors, AllCases) {
  test::for_each_case("transcript-hashes.json", [](const nlohmann::json& c) {
    const Bytes encoded = hex_of(c, "authenticated_content");
    const AuthenticatedContent content = must(decode<AuthenticatedContent>(
        encoded, [](tls::Reader& r) { return AuthenticatedContent::read(r); }));
    // An ASSERT inside the lambda ends only this case. The steps below need a commit, since they
    // use its confirmation tag.
    ASSERT_EQ(content.content.content_type, ContentType::Commit);
    EXPECT_EQ(test::hex(encode(content)), test::hex(encoded));

    // The values form a chain: the old interim hash and the commit give the confirmed hash, the
    // confirmed hash and the confirmation key give the tag, and the confirmed hash and the tag
    // give the new interim hash. An error early in the chain therefore shows up in the later
    // checks too.
    const Bytes confirmed =
        confirmed_transcript_hash(hex_of(c, "interim_transcript_hash_before"), must(content.confirmed_transcript_input()));
    EXPECT_EQ(test::hex(confirmed), test::text_of(c, "confirmed_transcript_hash_after"));
    EXPECT_EQ(test::hex(confirmation_tag(hex_of(c, "confirmation_key"), confirmed)),
              test::hex(content.auth.confirmation_tag));
    EXPECT_EQ(test::hex(must(interim_transcript_hash(confirmed, content.auth.confirmation_tag))),
              test::text_of(c, "interim_transcript_hash_after"));
  });
}

// Decodes `hex` with `read` and checks that it encodes back to the same bytes.
template <class T, class R, class W>
void round_trip(const nlohmann::json& c, const char* key, R&& read, W&& write) {
  SCOPED_TRACE(key);
  const Bytes bytes = hex_of(c, key);
  auto value = decode<T>(bytes, read);
  // Returns from this helper alone, so the caller still goes on to its remaining keys.
  ASSERT_TRUE(value.ok()) << value.error().message;
  tls::Writer w;
  write(w, value.value());
  EXPECT_EQ(test::hex(must(std::move(w).finish())), test::hex(bytes));
}

// Proposal bodies come without their type; frame them as a Proposal of that type.
void proposal_round_trip(const nlohmann::json& c, const char* key, ProposalType type) {
  SCOPED_TRACE(key);
  const Bytes body = hex_of(c, key);
  // The type goes in front as two bytes, high byte first: a type of 0x0102 would become 01 02. The
  // comparison at the end is with these framed bytes, so the type has to survive the round trip as
  // well.
  Bytes framed{static_cast<uint8_t>(static_cast<uint16_t>(type) >> 8), static_cast<uint8_t>(type)};
  framed.insert(framed.end(), body.begin(), body.end());
  auto proposal = decode<Proposal>(framed, [](tls::Reader& r) { return Proposal::read(r); });
  ASSERT_TRUE(proposal.ok()) << proposal.error().message;
  EXPECT_EQ(test::hex(encode(proposal.value())), test::hex(framed));
}

// Wraps both directions of round_trip with the message header. The header is written from `format`
// and not from the decoded value, which is sound because decoding fails on any other format.
template <class T>
void message_round_trip(const nlohmann::json& c, const char* key, WireFormat format) {
  round_trip<T>(
      c, key,
      [format](tls::Reader& r) -> Result<T> {
        TRY_ASSIGN(WireFormat f, read_message_header(r));
        if (f != format) return tls::malformed();
        return T::read(r);
      },
      [format](tls::Writer& w, const T& m) {
        write_message_header(w, format);
        m.write(w);
      });
}

TEST(MessagesVectors, FramingStructuresRoundTrip) {
  test::for_each_case("messages.json", [](const nlohmann::json& c) {
    proposal_round_trip(c, "add_proposal", ProposalType::Add);
    proposal_round_trip(c, "update_proposal", ProposalType::Update);
    proposal_round_trip(c, "remove_proposal", ProposalType::Remove);
    proposal_round_trip(c, "pre_shared_key_proposal", ProposalType::PreSharedKey);
    proposal_round_trip(c, "re_init_proposal", ProposalType::ReInit);
    proposal_round_trip(c, "external_init_proposal", ProposalType::ExternalInit);
    proposal_round_trip(c, "group_context_extensions_proposal", ProposalType::GroupContextExtensions);
    // Commits, ratchet trees and group secrets appear in the vectors without a message header, so
    // they call round_trip directly.
    round_trip<Commit>(
        c, "commit", [](tls::Reader& r) { return Commit::read(r); },
        [](tls::Writer& w, const Commit& m) { m.write(w); });
    // Decoding accepts application data in a PublicMessage. The ban on it is tested on
    // protect_public, not on the wire format.
    message_round_trip<PublicMessage>(c, "public_message_application", WireFormat::PublicMessage);
    message_round_trip<PublicMessage>(c, "public_message_proposal", WireFormat::PublicMessage);
    message_round_trip<PublicMessage>(c, "public_message_commit", WireFormat::PublicMessage);
    message_round_trip<PrivateMessage>(c, "private_message", WireFormat::PrivateMessage);
    message_round_trip<KeyPackage>(c, "mls_key_package", WireFormat::KeyPackage);
    message_round_trip<Welcome>(c, "mls_welcome", WireFormat::Welcome);
    message_round_trip<GroupInfo>(c, "mls_group_info", WireFormat::GroupInfo);
    round_trip<RatchetTree>(
        c, "ratchet_tree", [](tls::Reader& r) { return RatchetTree::read(r); },
        [](tls::Writer& w, const RatchetTree& t) { t.write(w); });
    round_trip<GroupSecrets>(
        c, "group_secrets", [](tls::Reader& r) { return GroupSecrets::read(r); },
        [](tls::Writer& w, const GroupSecrets& g) { g.write(w); });
  });
}

}  // namespace
}  // namespace nalvek::mls
