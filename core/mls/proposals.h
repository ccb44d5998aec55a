#pragma once
// Proposals and the Commit that carries them (RFC 9420 sections 12.1 and 12.4).
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "mls/group_context.h"
#include "mls/key_package.h"
#include "mls/key_schedule.h"
#include "mls/leaf_node.h"
#include "mls/treekem.h"
#include "tls/codec.h"

namespace nalvek::mls {

enum class ProposalType : uint16_t {
  Add = 1,
  Update = 2,
  Remove = 3,
  PreSharedKey = 4,
  ReInit = 5,
  ExternalInit = 6,
  GroupContextExtensions = 7,
};

struct ReInitProposal {
  Bytes group_id;
  uint16_t version = kProtocolVersionMls10;
  uint16_t cipher_suite = kCipherSuite;
  std::vector<Extension> extensions;
};

// One proposal; only the member of its type is meaningful.
struct Proposal {
  ProposalType type = ProposalType::Add;
  KeyPackage key_package;            // Add
  LeafNode leaf_node;                // Update
  uint32_t removed = 0;              // Remove
  PskId psk;                         // PreSharedKey
  ReInitProposal reinit;             // ReInit
  Bytes kem_output;                  // ExternalInit
  std::vector<Extension> extensions;  // GroupContextExtensions

  static Proposal add(KeyPackage package);
  static Proposal remove(uint32_t leaf);
  static Proposal external_init(Bytes kem_output);

  void write(tls::Writer& w) const;
  // Proposal types outside the registry cannot be framed and are malformed.
  static Result<Proposal> read(tls::Reader& r);
};

struct ProposalOrRef {
  std::optional<Proposal> proposal;  // by value
  Bytes reference;                   // otherwise a ProposalRef

  void write(tls::Writer& w) const;
  static Result<ProposalOrRef> read(tls::Reader& r);
};

struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;

  void write(tls::Writer& w) const;
  static Result<Commit> read(tls::Reader& r);
};

}  // namespace nalvek::mls
