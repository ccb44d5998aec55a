// The sign-in proof of work: the page searches in batches between which it yields, and each batch
// runs here, where SHA-256 is several times faster than a digest call per candidate in the page.
#include "crypto/proof_of_work.h"
#include "wasm/calls.h"

using namespace nalvek;
using namespace nalvek::wasm;

// Arguments: prefix (bytes), difficulty, first nonce (low and high 32 bits), count. Answer: u8 1
// and the nonce as u64 when one of the range qualifies, else u8 0.
CV_EXPORT(cv_pow_search) uint8_t* cv_pow_search(uint8_t* data, uint32_t size) {
  ArgBuffer buffer(data, size);
  Args args = buffer.args();
  ByteView prefix;
  uint32_t difficulty = 0;
  uint32_t first_low = 0;
  uint32_t first_high = 0;
  uint32_t count = 0;
  if (!args.bytes(prefix) || !args.u32(difficulty) || !args.u32(first_low) || !args.u32(first_high) ||
      !args.u32(count) || !args.done()) {
    return respond_bad_arguments();
  }
  auto nonce = crypto::find_nonce(prefix, difficulty, (uint64_t{first_high} << 32) | first_low, count);
  Body body;
  body.u8(nonce ? 1 : 0);
  if (nonce) body.u64(*nonce);
  return respond(body);
}
