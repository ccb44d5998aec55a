/*
 * Encodes, decodes, signs and validates the leaf nodes that describe group members. A single
 * writer produces the fields before the signature, both for the wire form and for the signed
 * content, so the two cannot drift apart; decoding and skipping walk the same layout by hand.
 * Validation compares a leaf with its own capabilities, then with the group's extensions, then
 * checks its lifetime and signature. The one piece of shared state is the lifetime maximum, which
 * validation reads on each key package leaf.
 */
#include "mls/leaf_node.h"

#include <algorithm>

#include "mls/labels.h"

namespace nalvek::mls {
namespace {

// One value for the whole process; a change affects leaves validated from then on, not those
// already accepted.
uint64_t current_max_leaf_lifetime = kDefaultMaxLeafLifetime;

void write_u16s(tls::Writer& w, const std::vector<uint16_t>& values) {
  w.vector_of(values, [](tls::Writer& out, uint16_t v) { out.u16(v); });
}

Result<std::vector<uint16_t>> read_u16s(tls::Reader& r) {
  return tls::read_vector<uint16_t>(r, [](tls::Reader& in) { return in.u16(); });
}

bool contains(const std::vector<uint16_t>& values, uint16_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

Error invalid_leaf(const char* why) { return core_failure(std::string("invalid leaf node: ") + why); }

struct RequiredCapabilities {
  std::vector<uint16_t> extensions;
  std::vector<uint16_t> proposals;
  std::vector<uint16_t> credentials;
};

Result<RequiredCapabilities> read_required_capabilities(ByteView data) {
  return tls::decode_all<RequiredCapabilities>(data, [](tls::Reader& r) -> Result<RequiredCapabilities> {
    // The three lists have the same element type, so swapping two of these reads would still
    // decode but would check, say, proposal types against the extension list.
    RequiredCapabilities c;
    TRY_ASSIGN(c.extensions, read_u16s(r));
    TRY_ASSIGN(c.proposals, read_u16s(r));
    TRY_ASSIGN(c.credentials, read_u16s(r));
    return c;
  });
}

// A leaf passes when each group extension is either a default type or listed in its capabilities.
// The required capabilities extension gets a second look: its own type, 3, is a default and passes
// at once, then its contents are decoded and each required type is tested in turn. A group without
// that extension imposes only the first test.
Result<void> check_group_extensions(const Capabilities& caps, const std::vector<Extension>& group) {
  for (const Extension& e : group) {
    if (!is_default_extension(e.type) && !contains(caps.extensions, e.type)) {
      return invalid_leaf("group extension not supported");
    }
    if (e.type != kExtensionRequiredCapabilities) continue;
    auto required = read_required_capabilities(e.data);
    if (!required.ok()) return invalid_leaf("unreadable required capabilities");
    for (uint16_t t : required.value().extensions) {
      if (!is_default_extension(t) && !contains(caps.extensions, t)) {
        return invalid_leaf("required extension not supported");
      }
    }
    for (uint16_t t : required.value().proposals) {
      if (!is_default_proposal(t) && !contains(caps.proposals, t)) {
        return invalid_leaf("required proposal not supported");
      }
    }
    // Credentials have no default range, so even a required basic credential must be listed
    // explicitly.
    for (uint16_t t : required.value().credentials) {
      if (!contains(caps.credentials, t)) return invalid_leaf("required credential not supported");
    }
  }
  return {};
}

// Every field of a LeafNode before its signature.
void write_leaf_content(tls::Writer& w, const LeafNode& leaf) {
  // The order here is both the wire order and the signed order. Changing it invalidates existing
  // signatures, and read and skip must change with it.
  w.opaque(leaf.encryption_key);
  w.opaque(leaf.signature_key);
  leaf.credential.write(w);
  leaf.capabilities.write(w);
  w.u8(static_cast<uint8_t>(leaf.source));
  // The source byte written just above tells the reader which fields follow; an update leaf adds
  // none, so its extensions come directly after that byte.
  switch (leaf.source) {
    case LeafNodeSource::KeyPackage:
      w.u64(leaf.lifetime.not_before);
      w.u64(leaf.lifetime.not_after);
      break;
    case LeafNodeSource::Update:
      break;
    case LeafNodeSource::Commit:
      w.opaque(leaf.parent_hash);
      break;
  }
  write_extensions(w, leaf.extensions);
}

}  // namespace

// The last-resort extension, 0x000a, lies outside this range, so a leaf that carries it must list
// it in its capabilities.
bool is_default_extension(uint16_t type) { return type >= 1 && type <= 5; }
bool is_default_proposal(uint16_t type) { return type >= 1 && type <= 7; }

Credential Credential::basic(ByteView identity) {
  Credential c;
  c.type = kCredentialBasic;
  c.identity.assign(identity.begin(), identity.end());
  return c;
}

void Credential::write(tls::Writer& w) const {
  w.u16(type);
  // Any type other than basic is written as a certificate list, yet read accepts only basic and
  // X.509, so another type would not survive a round trip.
  if (type == kCredentialBasic) {
    w.opaque(identity);
  } else {
    w.vector_of(certificates, [](tls::Writer& out, const Bytes& cert) { out.opaque(cert); });
  }
}

Result<Credential> Credential::read(tls::Reader& r) {
  Credential c;
  TRY_ASSIGN(c.type, r.u16());
  switch (c.type) {
    case kCredentialBasic: {
      TRY_ASSIGN(c.identity, r.opaque_bytes());
      return c;
    }
    case kCredentialX509: {
      TRY_ASSIGN(c.certificates, tls::read_vector<Bytes>(r, [](tls::Reader& in) { return in.opaque_bytes(); }));
      return c;
    }
    default:
      // Any other type has a layout we cannot know.
      return tls::malformed();
  }
}

void Capabilities::write(tls::Writer& w) const {
  write_u16s(w, versions);
  write_u16s(w, cipher_suites);
  write_u16s(w, extensions);
  write_u16s(w, proposals);
  write_u16s(w, credentials);
}

Result<Capabilities> Capabilities::read(tls::Reader& r) {
  Capabilities c;
  TRY_ASSIGN(c.versions, read_u16s(r));
  TRY_ASSIGN(c.cipher_suites, read_u16s(r));
  TRY_ASSIGN(c.extensions, read_u16s(r));
  TRY_ASSIGN(c.proposals, read_u16s(r));
  TRY_ASSIGN(c.credentials, read_u16s(r));
  return c;
}

void LeafNode::write(tls::Writer& w) const {
  write_leaf_content(w, *this);
  w.opaque(signature);
}

Result<LeafNode> LeafNode::read(tls::Reader& r) {
  LeafNode leaf;
  TRY_ASSIGN(leaf.encryption_key, r.opaque_bytes());
  TRY_ASSIGN(leaf.signature_key, r.opaque_bytes());
  TRY_ASSIGN(leaf.credential, Credential::read(r));
  TRY_ASSIGN(leaf.capabilities, Capabilities::read(r));
  TRY_ASSIGN(uint8_t source, r.u8());
  switch (source) {
    case 1: {
      leaf.source = LeafNodeSource::KeyPackage;
      TRY_ASSIGN(leaf.lifetime.not_before, r.u64());
      TRY_ASSIGN(leaf.lifetime.not_after, r.u64());
      break;
    }
    case 2:
      leaf.source = LeafNodeSource::Update;
      break;
    case 3: {
      leaf.source = LeafNodeSource::Commit;
      TRY_ASSIGN(leaf.parent_hash, r.opaque_bytes());
      break;
    }
    default:
      return tls::malformed();
  }
  TRY_ASSIGN(leaf.extensions, read_extensions(r));
  TRY_ASSIGN(leaf.signature, r.opaque_bytes());
  return leaf;
}

// Must consume exactly the bytes that read consumes. A field added to one and not the other would
// leave the reader at the wrong offset for whatever follows the leaf.
Result<void> LeafNode::skip(tls::Reader& r) {
  TRY(r.opaque());  // encryption_key
  TRY(r.opaque());  // signature_key
  TRY_ASSIGN(const uint16_t credential_type, r.u16());
  if (credential_type == kCredentialBasic) {
    TRY(r.opaque());
  } else if (credential_type == kCredentialX509) {
    TRY(r.vector());
  } else {
    return tls::malformed();
  }
  // The five lists of Capabilities::write, from versions to credentials.
  for (int list = 0; list < 5; ++list) TRY(r.vector());  // capabilities
  TRY_ASSIGN(const uint8_t source, r.u8());
  if (source == static_cast<uint8_t>(LeafNodeSource::KeyPackage)) {
    // Two 64-bit times, 8 + 8 bytes.
    TRY(r.raw(16));  // lifetime
  } else if (source == static_cast<uint8_t>(LeafNodeSource::Commit)) {
    TRY(r.opaque());  // parent_hash
  } else if (source != static_cast<uint8_t>(LeafNodeSource::Update)) {
    return tls::malformed();
  }
  TRY(r.vector());  // extensions
  TRY(r.opaque());  // signature
  return {};
}

Result<Bytes> LeafNode::encode() const {
  tls::Writer w;
  write(w);
  return std::move(w).finish();
}

Result<Bytes> LeafNode::to_be_signed(ByteView group_id, uint32_t leaf_index) const {
  tls::Writer w;
  write_leaf_content(w, *this);
  // A key package is signed before its owner knows which group or leaf it will end up in, so its
  // signature covers neither. Update and commit leaves bind both, which stops a signed leaf from
  // being reused in another group or at another position.
  if (source != LeafNodeSource::KeyPackage) {
    w.opaque(group_id);
    w.u32(leaf_index);
  }
  return std::move(w).finish();
}

Result<void> LeafNode::sign(ByteView signature_seed, ByteView group_id, uint32_t leaf_index) {
  // The signed content leaves out the signature field, so signing again simply replaces the old
  // value. Set source and all other fields first: a later change to any of them makes verify fail.
  TRY_ASSIGN(Bytes tbs, to_be_signed(group_id, leaf_index));
  TRY_ASSIGN(signature, sign_with_label(signature_seed, "LeafNodeTBS", tbs));
  return {};
}

bool LeafNode::verify(ByteView group_id, uint32_t leaf_index) const {
  auto tbs = to_be_signed(group_id, leaf_index);
  return tbs.ok() && verify_with_label(signature_key, "LeafNodeTBS", tbs.value(), signature);
}

void set_max_leaf_lifetime(uint64_t seconds) { current_max_leaf_lifetime = seconds; }
uint64_t max_leaf_lifetime() { return current_max_leaf_lifetime; }

Lifetime own_leaf_lifetime(uint64_t now) {
  // Both ends saturate instead of wrapping. With now = 10000 the result is 6400 to 7267600; with
  // now = 3600 or less it starts at 0.
  return {now > kOwnLifetimeBefore ? now - kOwnLifetimeBefore : 0,
          now < UINT64_MAX - kOwnLifetimeAfter ? now + kOwnLifetimeAfter : UINT64_MAX};
}

Result<void> validate_leaf_node(const LeafNode& leaf, const LeafNodeCheck& check) {
  // Comparing the source first keeps a leaf made for one purpose, such as a key package, from
  // being accepted as an update. It also means the lifetime block below runs only when the caller
  // asked for a key package leaf.
  if (leaf.source != check.source) return invalid_leaf("wrong leaf node source");
  if (leaf.credential.type != kCredentialBasic) return invalid_leaf("credential is not basic");
  const Capabilities& caps = leaf.capabilities;
  // A leaf must list the credential type it uses itself; basic is not implied.
  if (!contains(caps.credentials, leaf.credential.type)) return invalid_leaf("credential type not listed");
  if (!contains(caps.versions, kProtocolVersionMls10)) return invalid_leaf("MLS 1.0 not supported");
  if (!contains(caps.cipher_suites, kCipherSuite)) return invalid_leaf("cipher suite not supported");
  for (const Extension& e : leaf.extensions) {
    if (!is_default_extension(e.type) && !contains(caps.extensions, e.type)) {
      return invalid_leaf("extension not listed in capabilities");
    }
  }
  // A null pointer means there is no group to compare with, and the group checks are skipped.
  if (check.group_extensions) TRY(check_group_extensions(caps, *check.group_extensions));
  if (leaf.source == LeafNodeSource::KeyPackage) {
    const Lifetime& life = leaf.lifetime;
    // This has to come before the subtraction below: the times are unsigned, so 5 - 10 would wrap
    // to a huge number instead of going negative.
    if (life.not_after < life.not_before) return invalid_leaf("lifetime ends before it begins");
    if (life.not_after - life.not_before > current_max_leaf_lifetime) return invalid_leaf("lifetime too long");
    // Both ends are inclusive, so a leaf is still current in the very second of not_after.
    if (check.now && (*check.now < life.not_before || *check.now > life.not_after)) {
      return invalid_leaf("lifetime is not current");
    }
  }
  // The key comes from the leaf itself, so success shows that the holder of that key signed these
  // fields for this group and position; it does not show that the identity in the credential is
  // genuine.
  if (!leaf.verify(check.group_id, check.leaf_index)) return invalid_leaf("bad signature");
  return {};
}

}  // namespace nalvek::mls
