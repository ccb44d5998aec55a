/*
 * Checks the byte layout of the codec from both sides: what Writer emits and what Reader accepts.
 * Vector lengths use a header of one, two or four bytes, which is compared with the shared
 * vectors, at the size boundaries and in malformed forms. The later tests build on that header
 * with opaque data, vectors, optionals and whole-input decoding. A Writer is used up by finish,
 * which returns the bytes or an error, while a Reader reports an error from the read that fails.
 */
#include <gtest/gtest.h>

#include "tls/codec.h"
#include "vector_cases.h"

namespace nalvek::tls {
namespace {

Bytes encode_length(std::size_t n) {
  Writer w;
  w.length(n);
  return std::move(w).finish().value();
}

TEST(Codec, VectorHeadersMatchTheVectors) {
  test::for_each_case("deserialization.json", [](const nlohmann::json& c) {
    Bytes header = test::hex_of(c, "vlbytes_header");
    uint32_t length = c.at("length").get<uint32_t>();
    EXPECT_EQ(encode_length(length), header);
    Reader r(header);
    auto decoded = r.length();
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), length);
    EXPECT_TRUE(r.empty());
  });
}

TEST(Codec, RejectsMalformedHeaders) {
  struct Case { Bytes bytes; const char* why; };
  // The top two bits of the first byte give the header size, and a value must use the smallest
  // size that fits. For example 40 3f decodes to 63, which belongs in one byte, so it is refused.
  const Case cases[] = {
      {{0xc0}, "reserved prefix"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "reserved prefix, 8 bytes"},
      {{0x40, 0x3f}, "63 in two bytes"},
      {{0x40, 0x00}, "0 in two bytes"},
      {{0x80, 0x00, 0x3f, 0xff}, "16383 in four bytes"},
      {{0x80, 0x00, 0x00, 0x01}, "1 in four bytes"},
      {{0x40}, "truncated two-byte header"},
      {{0x80, 0x00, 0x40}, "truncated four-byte header"},
      {{}, "no header"},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    EXPECT_FALSE(r.length().ok()) << c.why;
  }
}

TEST(Codec, HeaderBoundariesRoundTrip) {
  for (uint32_t n : {0u, 63u, 64u, 16383u, 16384u, kMaxVectorLength}) {
    Bytes enc = encode_length(n);
    // Six bits hold up to 63 and fourteen up to 16383, so 64 is the first length to need two bytes
    // and 16384 the first to need four.
    EXPECT_EQ(enc.size(), n < 64 ? 1u : n < 16384 ? 2u : 4u) << n;
    Reader r(enc);
    EXPECT_EQ(r.length().value(), n);
  }
}

TEST(Codec, WriterRefusesOverlongVector) {
  Writer w;
  w.length(std::size_t{kMaxVectorLength} + 1);
  // The failure of length is kept in the writer and comes out at finish.
  EXPECT_FALSE(std::move(w).finish().ok());
}

TEST(Codec, IntegersAreBigEndian) {
  Writer w;
  w.u8(0x01);
  w.u16(0x0203);
  w.u32(0x04050607);
  w.u64(0x08090a0b0c0d0e0full);
  Bytes enc = std::move(w).finish().value();
  EXPECT_EQ(enc, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  Reader r(enc);
  EXPECT_EQ(r.u8().value(), 0x01);
  EXPECT_EQ(r.u16().value(), 0x0203);
  EXPECT_EQ(r.u32().value(), 0x04050607u);
  EXPECT_EQ(r.u64().value(), 0x08090a0b0c0d0e0full);
  EXPECT_TRUE(r.finish().ok());
  EXPECT_FALSE(r.u8().ok());
}

TEST(Codec, ReadsNeverPassTheEnd) {
  const Bytes short_input{0x01, 0x02, 0x03};
  Reader r(short_input);
  EXPECT_FALSE(r.u32().ok());
  EXPECT_FALSE(r.u64().ok());
  EXPECT_FALSE(r.raw(4).ok());
  EXPECT_EQ(r.remaining(), 3u);  // a failed read consumes nothing
  // A header claiming more than is there.
  const Bytes claims_more{0x05, 0xaa, 0xbb};
  // The header promises five bytes and only two follow.
  Reader v(claims_more);
  EXPECT_FALSE(v.opaque().ok());
}

TEST(Codec, OpaqueAndVectorOfStructs) {
  const std::vector<uint16_t> items{1, 0xffff, 7};
  Writer w;
  w.opaque(Bytes{0xde, 0xad});
  w.vector_of(items, [](Writer& out, uint16_t v) { out.u16(v); });
  Bytes enc = std::move(w).finish().value();
  // The header counts bytes, not elements, so three uint16 values give 06.
  EXPECT_EQ(enc, (Bytes{0x02, 0xde, 0xad, 0x06, 0x00, 0x01, 0xff, 0xff, 0x00, 0x07}));

  Reader r(enc);
  EXPECT_EQ(r.opaque_bytes().value(), (Bytes{0xde, 0xad}));
  auto back = read_vector<uint16_t>(r, [](Reader& in) { return in.u16(); });
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), items);
}

TEST(Codec, VectorBodyMustHoldWholeElements) {
  // Three bytes of body cannot be uint16 elements.
  const Bytes enc{0x03, 0x00, 0x01, 0x02};
  Reader r(enc);
  EXPECT_FALSE(read_vector<uint16_t>(r, [](Reader& in) { return in.u16(); }).ok());
}

TEST(Codec, VectorOfEmptyElementsIsRefused) {
  const Bytes enc{0x01, 0x00};
  Reader r(enc);
  // This element reader takes no input, so the one body byte would never be used up and a loop
  // over the body would not end.
  auto items = read_vector<int>(r, [](Reader&) -> Result<int> { return 0; });
  EXPECT_FALSE(items.ok());
}

TEST(Codec, Optional) {
  auto read_u8 = [](Reader& in) { return in.u8(); };
  struct Case { Bytes bytes; bool ok; std::optional<uint8_t> value; };
  // Only 00 and 01 are valid presence octets, and 01 needs a value behind it.
  const Case cases[] = {
      {{0x00}, true, std::nullopt},
      {{0x01, 0x2a}, true, uint8_t{0x2a}},
      {{0x02, 0x2a}, false, std::nullopt},
      {{0x01}, false, std::nullopt},
      {{}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto got = read_optional<uint8_t>(r, read_u8);
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got.value(), c.value);
    }
  }
  Writer w;
  w.optional(std::optional<uint8_t>{9}, [](Writer& out, uint8_t v) { out.u8(v); });
  w.optional(std::optional<uint8_t>{}, [](Writer& out, uint8_t v) { out.u8(v); });
  EXPECT_EQ(std::move(w).finish().value(), (Bytes{0x01, 0x09, 0x00}));
}

TEST(Codec, DecodeAllRejectsTrailingBytes) {
  auto read_u16 = [](Reader& in) { return in.u16(); };
  EXPECT_TRUE(decode_all<uint16_t>(Bytes{0x00, 0x01}, read_u16).ok());
  // The element reader leaves the third byte unread, which decode_all must turn into an error.
  EXPECT_FALSE(decode_all<uint16_t>(Bytes{0x00, 0x01, 0x00}, read_u16).ok());
  EXPECT_FALSE(decode_all<uint16_t>(Bytes{0x00}, read_u16).ok());
}

}  // namespace
}  // namespace nalvek::tls
