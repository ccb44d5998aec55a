#pragma once
// GroupContext and the Extension list it carries (RFC 9420 sections 8.1 and 13).
#include <cstdint>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/result.h"
#include "tls/codec.h"

namespace nalvek::mls {

inline constexpr uint16_t kProtocolVersionMls10 = 1;
inline constexpr uint16_t kCipherSuite = 0x0001;

struct Extension {
  uint16_t type = 0;
  Bytes data;
  bool operator==(const Extension&) const = default;
};

void write_extensions(tls::Writer& w, const std::vector<Extension>& extensions);
// Rejects a list that names one extension type twice.
Result<std::vector<Extension>> read_extensions(tls::Reader& r);

struct GroupContext {
  uint16_t cipher_suite = kCipherSuite;
  Bytes group_id;
  uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  std::vector<Extension> extensions;

  void write(tls::Writer& w) const;
  Result<Bytes> encode() const;
  static Result<GroupContext> read(tls::Reader& r);
  bool operator==(const GroupContext&) const = default;
};

}  // namespace nalvek::mls
