// The sign-in proof of work's search, one batch per call (the page yields between batches).
import { ArgWriter, call } from "./abi.js";
import { loadedCore } from "./load.js";

const twoTo32 = 2 ** 32;

/**
 * The first nonce in [first, first + count) for which SHA-256(prefix || the nonce in decimal)
 * starts with at least `difficulty` zero bits, or null when none of the range does.
 */
export function powSearch(prefix: Uint8Array, difficulty: number, first: number, count: number): number | null {
  if (!Number.isSafeInteger(first) || first < 0) throw new RangeError("nonce out of range");
  const args = new ArgWriter()
    .bytes(prefix)
    .u32(difficulty)
    .u32(first % twoTo32)
    .u32(Math.floor(first / twoTo32))
    .u32(count);
  return call(loadedCore(), "cv_pow_search", [], args, (result) => (result.u8() === 1 ? result.u64() : null));
}
