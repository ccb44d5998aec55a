// The TLS reader and the decoders built on it. The first byte picks what the rest is fed to.
// Every decoder must either refuse its input or re-encode it to exactly the same bytes.
#include <cstdint>
#include <cstdlib>

#include "mls/group_info.h"
#include "mls/treekem.h"
#include "mls/welcome.h"
#include "tls/codec.h"

namespace {

using namespace nalvek;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Drives the reader with operations taken from its own input, checking that it never moves
// backwards, never runs past the end and only accepts minimal length headers.
void reader_operations(ByteView data) {
  tls::Reader r(data);
  while (!r.empty()) {
    const std::size_t before = r.remaining();
    auto op = r.u8();
    check(op.ok());
    switch (op.value() % 8) {
      case 0: (void)r.u8(); break;
      case 1: (void)r.u16(); break;
      case 2: (void)r.u32(); break;
      case 3: (void)r.u64(); break;
      case 4: {
        const std::size_t at = r.remaining();
        auto n = r.length();
        if (n.ok()) {
          tls::Writer w;
          w.length(n.value());
          check(std::move(w).finish().value().size() == at - r.remaining());
        }
        break;
      }
      case 5: {
        auto bytes = r.opaque();
        if (bytes.ok()) check(bytes.value().size() <= before);
        break;
      }
      case 6: {
        auto items = tls::read_vector<uint16_t>(r, [](tls::Reader& in) { return in.u16(); });
        (void)items;
        break;
      }
      case 7: {
        auto item = tls::read_optional<uint32_t>(r, [](tls::Reader& in) { return in.u32(); });
        (void)item;
        break;
      }
    }
    check(r.remaining() < before);
  }
  check(r.finish().ok());
}

template <class T, class Read>
void round_trip(ByteView data, Read read) {
  auto decoded = tls::decode_all<T>(data, read);
  if (!decoded.ok()) {
    check(decoded.error().kind == ErrorKind::UnreadableMessage);
    return;
  }
  tls::Writer w;
  decoded.value().write(w);
  auto encoded = std::move(w).finish();
  check(encoded.ok());
  check(encoded.value().size() == data.size() &&
        std::equal(data.begin(), data.end(), encoded.value().begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView body(data + 1, size - 1);
  switch (data[0]) {
    case 0: reader_operations(body); break;
    case 1: round_trip<mls::LeafNode>(body, mls::LeafNode::read); break;
    case 2: round_trip<mls::GroupInfo>(body, mls::GroupInfo::read); break;
    case 3: round_trip<mls::Welcome>(body, mls::Welcome::read); break;
    case 4: round_trip<mls::UpdatePath>(body, mls::UpdatePath::read); break;
    case 5: round_trip<mls::GroupSecrets>(body, mls::GroupSecrets::read); break;
    default: break;
  }
  return 0;
}
