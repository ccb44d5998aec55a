/*
 * Converts proposals and commits to and from their wire form. A proposal is a 16-bit type followed
 * by the one payload that type selects, and a commit is a list of proposals, each inline or by
 * reference, plus an optional path. Reading checks layout and known types only; whether a proposal
 * is allowed in a given commit is decided later by apply_proposals.
 */
#include "mls/proposals.h"

namespace nalvek::mls {

// Type and payload must be set as a pair, which the factories ensure; the other payload fields
// keep their defaults and are never written.
Proposal Proposal::add(KeyPackage package) {
  Proposal p;
  p.type = ProposalType::Add;
  p.key_package = std::move(package);
  return p;
}

Proposal Proposal::remove(uint32_t leaf) {
  Proposal p;
  p.type = ProposalType::Remove;
  p.removed = leaf;
  return p;
}

Proposal Proposal::external_init(Bytes kem_output) {
  Proposal p;
  p.type = ProposalType::ExternalInit;
  p.kem_output = std::move(kem_output);
  return p;
}

void Proposal::write(tls::Writer& w) const {
  w.u16(static_cast<uint16_t>(type));
  // Only the payload chosen by type goes out, so data left in another field is silently dropped.
  switch (type) {
    case ProposalType::Add:
      key_package.write(w);
      break;
    case ProposalType::Update:
      leaf_node.write(w);
      break;
    case ProposalType::Remove:
      w.u32(removed);
      break;
    case ProposalType::PreSharedKey:
      psk.write(w);
      break;
    case ProposalType::ReInit:
      w.opaque(reinit.group_id);
      w.u16(reinit.version);
      w.u16(reinit.cipher_suite);
      write_extensions(w, reinit.extensions);
      break;
    case ProposalType::ExternalInit:
      w.opaque(kem_output);
      break;
    case ProposalType::GroupContextExtensions:
      write_extensions(w, extensions);
      break;
  }
}

Result<Proposal> Proposal::read(tls::Reader& r) {
  Proposal p;
  // The number stays a plain integer until a case matches, so a decoded Proposal never holds a
  // type outside the enum.
  TRY_ASSIGN(uint16_t type, r.u16());
  switch (type) {
    case static_cast<uint16_t>(ProposalType::Add): {
      p.type = ProposalType::Add;
      TRY_ASSIGN(p.key_package, KeyPackage::read(r));
      break;
    }
    case static_cast<uint16_t>(ProposalType::Update): {
      p.type = ProposalType::Update;
      TRY_ASSIGN(p.leaf_node, LeafNode::read(r));
      break;
    }
    case static_cast<uint16_t>(ProposalType::Remove): {
      p.type = ProposalType::Remove;
      TRY_ASSIGN(p.removed, r.u32());
      break;
    }
    case static_cast<uint16_t>(ProposalType::PreSharedKey): {
      p.type = ProposalType::PreSharedKey;
      TRY_ASSIGN(p.psk, PskId::read(r));
      break;
    }
    case static_cast<uint16_t>(ProposalType::ReInit): {
      // Decoded in full even though apply_proposals refuses it, so the refusal comes as an invalid
      // proposal list rather than as malformed input.
      p.type = ProposalType::ReInit;
      TRY_ASSIGN(p.reinit.group_id, r.opaque_bytes());
      TRY_ASSIGN(p.reinit.version, r.u16());
      TRY_ASSIGN(p.reinit.cipher_suite, r.u16());
      TRY_ASSIGN(p.reinit.extensions, read_extensions(r));
      break;
    }
    case static_cast<uint16_t>(ProposalType::ExternalInit): {
      p.type = ProposalType::ExternalInit;
      TRY_ASSIGN(p.kem_output, r.opaque_bytes());
      break;
    }
    case static_cast<uint16_t>(ProposalType::GroupContextExtensions): {
      p.type = ProposalType::GroupContextExtensions;
      TRY_ASSIGN(p.extensions, read_extensions(r));
      break;
    }
    default:
      // An unknown type has no length in front of its payload, so there is no way to step over it
      // to the next proposal; the whole read has to fail.
      return tls::malformed();
  }
  return p;
}

void ProposalOrRef::write(tls::Writer& w) const {
  // An inline proposal wins if both fields are filled. With neither, an empty reference is written
  // under tag 2.
  if (proposal) {
    w.u8(1);
    proposal->write(w);
  } else {
    w.u8(2);
    w.opaque(reference);
  }
}

Result<ProposalOrRef> ProposalOrRef::read(tls::Reader& r) {
  ProposalOrRef p;
  TRY_ASSIGN(uint8_t type, r.u8());
  // Exactly one of the two fields is filled, and any tag but 1 or 2 is refused, including 0.
  if (type == 1) {
    TRY_ASSIGN(p.proposal, Proposal::read(r));
  } else if (type == 2) {
    TRY_ASSIGN(p.reference, r.opaque_bytes());
  } else {
    return tls::malformed();
  }
  return p;
}

void Commit::write(tls::Writer& w) const {
  // List order is kept on the wire and matters to the receiver: apply_proposals collects PSKs and
  // assigns added leaves in the order of its entries.
  w.vector_of(proposals, [](tls::Writer& out, const ProposalOrRef& p) { p.write(out); });
  w.optional(path, [](tls::Writer& out, const UpdatePath& p) { p.write(out); });
}

Result<Commit> Commit::read(tls::Reader& r) {
  Commit c;
  // One unreadable proposal fails the entire commit; no partial list is returned.
  TRY_ASSIGN(c.proposals, tls::read_vector<ProposalOrRef>(r, [](tls::Reader& in) { return ProposalOrRef::read(in); }));
  TRY_ASSIGN(c.path, tls::read_optional<UpdatePath>(r, [](tls::Reader& in) { return UpdatePath::read(in); }));
  return c;
}

}  // namespace nalvek::mls
