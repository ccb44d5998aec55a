/*
 * Searches a range of numbers for one whose decimal digits, appended to a prefix, give a SHA-256
 * with enough leading zero bits. The prefix's whole blocks are hashed once into a midstate, and a
 * Tail holds the leftover bytes and padding, so a candidate costs only its digits and one or two
 * compressions. With WebAssembly SIMD, candidates go through sha256_compress four at a time, and
 * the scalar path finishes what remains of each run. Both paths go in ascending order, so the
 * lowest match is returned.
 */
#include "crypto/proof_of_work.h"

#include <bit>
#include <cstring>

#include "crypto/endian.h"
#include "crypto/sha256_rounds.h"

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

namespace nalvek::crypto {
namespace {

using detail::load_be32;
using detail::sha256_compress;
using detail::store_be64;
using detail::Word32;

constexpr std::size_t kBlock = 64;
constexpr int kMaxDigits = 20;

// Works on hash words as numbers, most significant bit first: a first word of 0 and a second of
// 0x00ffffff give 32 + 8 = 40. All-zero words give 256.
unsigned leading_zero_bits(const uint32_t (&words)[8]) {
  unsigned bits = 0;
  for (uint32_t word : words) {
    if (word != 0) return bits + static_cast<unsigned>(std::countl_zero(word));
    bits += 32;
  }
  return bits;
}

int decimal_digits(uint64_t n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// The message's last one or two blocks for nonces of one length: the prefix's leftover bytes,
// room for the digits, the padding and the length, written once; each candidate writes only its
// digits. Nothing here is secret, so unlike Sha256 it wipes nothing.
class Tail {
 public:
  // leftover must be shorter than one block; then even 63 bytes, 20 digits and 9 bytes of padding
  // and length make 92, within the 128-byte buffer.
  Tail(ByteView leftover, uint64_t prefix_length, int digits) : digits_at_(leftover.size()), digits_(digits) {
    std::memcpy(bytes_, leftover.data(), leftover.size());
    std::size_t end = leftover.size() + static_cast<std::size_t>(digits);
    bytes_[end] = 0x80;
    // One block suffices if 9 bytes remain for 0x80 and the 64-bit length. With 50 leftover bytes,
    // 5 digits just fit (55 + 9 = 64), and 6 digits need a second block.
    blocks_ = end + 1 + 8 <= kBlock ? 1 : 2;
    // The length is in bits and covers the entire message, including the prefix blocks already in
    // the midstate.
    store_be64(bytes_ + blocks_ * kBlock - 8, (prefix_length + static_cast<uint64_t>(digits)) * 8);
  }

  int blocks() const { return static_cast<int>(blocks_); }

  // Fills the digits from the last to the first. nonce must have exactly digits_ digits: a shorter
  // one would get leading zeros, a longer one would lose its top digits.
  void write(uint64_t nonce) {
    for (int i = digits_ - 1; i >= 0; --i, nonce /= 10)
      bytes_[digits_at_ + static_cast<std::size_t>(i)] = '0' + nonce % 10;
  }

  uint32_t word(int block, int i) const { return load_be32(bytes_ + block * kBlock + 4 * i); }

 private:
  uint8_t bytes_[2 * kBlock] = {};
  std::size_t digits_at_;
  int digits_;
  std::size_t blocks_ = 1;
};

// SHA-256 of one candidate from the state after the prefix's whole blocks.
void hash_one(const uint32_t (&midstate)[8], const Tail& tail, uint32_t (&out)[8]) {
  Word32 h[8];
  for (int i = 0; i < 8; ++i) h[i] = {midstate[i]};
  for (int block = 0; block < tail.blocks(); ++block) {
    Word32 w[64];
    for (int i = 0; i < 16; ++i) w[i] = {tail.word(block, i)};
    sha256_compress(h, w);
  }
  for (int i = 0; i < 8; ++i) out[i] = h[i].v;
}

#ifdef __wasm_simd128__
// The same word of four messages.
struct Word32x4 {
  v128_t v;
  static Word32x4 splat(uint32_t x) { return {wasm_i32x4_splat(static_cast<int32_t>(x))}; }
  friend Word32x4 operator+(Word32x4 a, Word32x4 b) { return {wasm_i32x4_add(a.v, b.v)}; }
  friend Word32x4 operator^(Word32x4 a, Word32x4 b) { return {wasm_v128_xor(a.v, b.v)}; }
  friend Word32x4 operator&(Word32x4 a, Word32x4 b) { return {wasm_v128_and(a.v, b.v)}; }
  // Computes ~a & b. The intrinsic inverts its second operand, hence the swapped arguments.
  friend Word32x4 and_not(Word32x4 a, Word32x4 b) { return {wasm_v128_andnot(b.v, a.v)}; }
  friend Word32x4 rotr(Word32x4 x, int n) {
    return {wasm_v128_or(wasm_u32x4_shr(x.v, n), wasm_i32x4_shl(x.v, 32 - n))};
  }
  friend Word32x4 shr(Word32x4 x, int n) { return {wasm_u32x4_shr(x.v, n)}; }
};

// SHA-256 of four candidates of the same length at once.
void hash_four(const uint32_t (&midstate)[8], const Tail (&tails)[4], uint32_t (&out)[4][8]) {
  Word32x4 h[8];
  for (int i = 0; i < 8; ++i) h[i] = Word32x4::splat(midstate[i]);
  // The four tails must have the same block count, since only the first is asked.
  for (int block = 0; block < tails[0].blocks(); ++block) {
    Word32x4 w[64];
    for (int i = 0; i < 16; ++i) {
      // Lane k of w[i] holds word i of message k, so one compression advances four separate
      // hashes.
      w[i] = {wasm_u32x4_make(tails[0].word(block, i), tails[1].word(block, i), tails[2].word(block, i),
                              tails[3].word(block, i))};
    }
    sha256_compress(h, w);
  }
  for (int i = 0; i < 8; ++i) {
    out[0][i] = wasm_u32x4_extract_lane(h[i].v, 0);
    out[1][i] = wasm_u32x4_extract_lane(h[i].v, 1);
    out[2][i] = wasm_u32x4_extract_lane(h[i].v, 2);
    out[3][i] = wasm_u32x4_extract_lane(h[i].v, 3);
  }
}
#endif

}  // namespace

unsigned leading_zero_bits(const Digest32& digest) {
  unsigned bits = 0;
  for (uint8_t byte : digest) {
    // countl_zero counts within 8 bits for a uint8_t, so a digest starting 00 1f gives 8 + 3 = 11.
    if (byte != 0) return bits + static_cast<unsigned>(std::countl_zero(byte));
    bits += 8;
  }
  return bits;
}

std::optional<uint64_t> find_nonce(ByteView prefix, unsigned difficulty, uint64_t first, uint32_t count) {
  // The prefix's whole blocks are compressed once; every candidate starts from that state.
  Word32 state[8];
  for (int i = 0; i < 8; ++i) state[i] = {detail::kSha256InitialState[i]};
  std::size_t whole = prefix.size() - prefix.size() % kBlock;
  for (std::size_t at = 0; at < whole; at += kBlock) {
    Word32 w[64];
    for (int i = 0; i < 16; ++i) w[i] = {load_be32(prefix.data() + at + 4 * i)};
    sha256_compress(state, w);
  }
  uint32_t midstate[8];
  for (int i = 0; i < 8; ++i) midstate[i] = state[i].v;
  ByteView leftover = prefix.subspan(whole);

  uint64_t nonce = first;
  const uint64_t end = first + count;
  while (nonce < end) {
    // Candidates of one length share a tail layout; a run ends where the next power of ten starts.
    const int digits = decimal_digits(nonce);
    // For nonces 95 to 104 the first run ends at 100 and the second at 105, each with its own tail
    // layout.
    uint64_t run_end = end;
    // The power after a 20-digit number, 10^20, does not fit in 64 bits, so such a run simply goes
    // on to end.
    if (digits < kMaxDigits) {
      uint64_t next_power = 1;
      for (int i = 0; i < digits; ++i) next_power *= 10;
      if (next_power < run_end) run_end = next_power;
    }
#ifdef __wasm_simd128__
    Tail tails[4] = {Tail(leftover, prefix.size(), digits), Tail(leftover, prefix.size(), digits),
                     Tail(leftover, prefix.size(), digits), Tail(leftover, prefix.size(), digits)};
    // Comparing the distance left avoids computing nonce + 4, which could overflow near the top of
    // the range.
    for (; run_end - nonce >= 4; nonce += 4) {
      for (int lane = 0; lane < 4; ++lane) tails[lane].write(nonce + static_cast<uint64_t>(lane));
      uint32_t hashes[4][8];
      hash_four(midstate, tails, hashes);
      for (int lane = 0; lane < 4; ++lane) {
        if (leading_zero_bits(hashes[lane]) >= difficulty) return nonce + static_cast<uint64_t>(lane);
      }
    }
#endif
    // Takes the up to three nonces that the groups of four leave over, or the whole run without
    // SIMD.
    Tail tail(leftover, prefix.size(), digits);
    for (; nonce < run_end; ++nonce) {
      tail.write(nonce);
      uint32_t hash[8];
      hash_one(midstate, tail, hash);
      if (leading_zero_bits(hash) >= difficulty) return nonce;
    }
  }
  return std::nullopt;
}

}  // namespace nalvek::crypto
