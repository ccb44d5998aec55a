/*
 * Checks SHA-256 and SHA-512 in two ways. The one-shot functions are compared with published
 * digests in hex, and the incremental classes are then compared with the one-shot functions over
 * split input. The second check relies on the first, since it has no expected digests of its own.
 */
#include <gtest/gtest.h>

#include "crypto/sha2.h"
#include "hex.h"

namespace nalvek::crypto {
namespace {

using test::hex;
using test::text_bytes;
using test::to_hex;

struct HashCase {
  std::string message;
  // Keeps the million-byte message out of the table: "a" with 1000000 here is expanded by
  // repeated() before hashing.
  std::size_t repeat;
  const char* sha256;
  const char* sha512;
};

// FIPS 180-2 appendix examples and the NIST "one million a" message.
const HashCase kCases[] = {
    {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
     "63b931bd47417a81a538327af927da3e"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
     "31ad85c7a71dd70354ec631238ca3445"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
     "opqrstnopqrstu",
     1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
};

std::string repeated(const HashCase& c) {
  std::string out;
  for (std::size_t i = 0; i < c.repeat; ++i) out += c.message;
  return out;
}

TEST(Sha2, KnownAnswers) {
  for (const auto& c : kCases) {
    Bytes message = text_bytes(repeated(c));
    EXPECT_EQ(to_hex(sha256(message)), c.sha256) << c.message;
    EXPECT_EQ(to_hex(sha512(message)), c.sha512) << c.message;
  }
}

// Splitting the input at every offset around the block boundaries must not change the digest.
TEST(Sha2, IncrementalMatchesOneShot) {
  Bytes message(300);
  // Multiplying by the odd number 7 gives 256 different byte values before the pattern repeats, so
  // the whole blocks inside the 300 bytes differ from one another. A block that is swapped,
  // dropped or hashed twice then changes the digest.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7 + 1);
  ByteView all(message);
  // Both ends are included: at split 0 the first update is empty, at split 300 the last one is.
  for (std::size_t split = 0; split <= message.size(); ++split) {
    Sha256 a;
    a.update(all.first(split));
    a.update(all.subspan(split));
    EXPECT_EQ(a.finish(), sha256(all)) << split;
    Sha512 b;
    b.update(all.first(split));
    // An empty update between two parts must leave the buffered bytes and the length count as they
    // are.
    b.update({});
    b.update(all.subspan(split));
    EXPECT_EQ(b.finish(), sha512(all)) << split;
  }
}

}  // namespace
}  // namespace nalvek::crypto
