/*
 * Converts a group context and its extension list to wire bytes and back, with both directions
 * following one field order. The two extension helpers also serve the group info and key package
 * codecs, so their duplicate check applies there too.
 */
#include "mls/group_context.h"

namespace nalvek::mls {

void write_extensions(tls::Writer& w, const std::vector<Extension>& extensions) {
  w.vector_of(extensions, [](tls::Writer& out, const Extension& e) {
    out.u16(e.type);
    out.opaque(e.data);
  });
}

Result<std::vector<Extension>> read_extensions(tls::Reader& r) {
  TRY_ASSIGN(auto extensions, tls::read_vector<Extension>(r, [](tls::Reader& in) -> Result<Extension> {
               TRY_ASSIGN(uint16_t type, in.u16());
               TRY_ASSIGN(Bytes data, in.opaque_bytes());
               return Extension{type, std::move(data)};
             }));
  // Compares each pair once. For types 1, 2, 1 the match is found at i = 0, j = 2 and the whole
  // list is refused.
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    for (std::size_t j = i + 1; j < extensions.size(); ++j) {
      if (extensions[i].type == extensions[j].type) return tls::malformed();
    }
  }
  return extensions;
}

void GroupContext::write(tls::Writer& w) const {
  // The version is a constant, not a field, because read refuses a context with a different one.
  w.u16(kProtocolVersionMls10);
  w.u16(cipher_suite);
  w.opaque(group_id);
  w.u64(epoch);
  w.opaque(tree_hash);
  w.opaque(confirmed_transcript_hash);
  write_extensions(w, extensions);
}

Result<Bytes> GroupContext::encode() const {
  tls::Writer w;
  write(w);
  return std::move(w).finish();
}

Result<GroupContext> GroupContext::read(tls::Reader& r) {
  GroupContext c;
  TRY_ASSIGN(uint16_t version, r.u16());
  if (version != kProtocolVersionMls10) return tls::malformed();
  TRY_ASSIGN(c.cipher_suite, r.u16());
  TRY_ASSIGN(c.group_id, r.opaque_bytes());
  TRY_ASSIGN(c.epoch, r.u64());
  TRY_ASSIGN(c.tree_hash, r.opaque_bytes());
  TRY_ASSIGN(c.confirmed_transcript_hash, r.opaque_bytes());
  TRY_ASSIGN(c.extensions, read_extensions(r));
  return c;
}

}  // namespace nalvek::mls
