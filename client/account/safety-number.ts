// The safety number two people of a direct chat compare: a 30-digit fingerprint of each one's
// device signature keys, the two put in the order of their user ids, so both sides read the
// same 60 digits.
import { createSHA512 } from "hash-wasm";
import type { IHasher } from "hash-wasm";
import { concatBytes, utf8 } from "../platform/bytes";

const rounds = 5200;
const chunks = 6;
const chunkBytes = 5;

/** Byte order: the first differing byte decides; a key that is a prefix of the other comes first. */
export function compareBytes(a: Uint8Array, b: Uint8Array): number {
  const common = Math.min(a.length, b.length);
  for (let i = 0; i < common; i++) if (a[i] !== b[i]) return a[i]! - b[i]!;
  return a.length - b.length;
}

// One hasher serves every fingerprint: each runs its rounds without yielding, so none interleave.
let hasher: Promise<IHasher> | null = null;
function sha512(): Promise<IHasher> {
  hasher ??= createSHA512().catch((failure: unknown) => {
    hasher = null;
    throw failure;
  });
  return hasher;
}

function digitsOf(digest: Uint8Array): string {
  let out = "";
  for (let c = 0; c < chunks; c++) {
    let value = 0;
    // 40 bits stay exact in a double.
    for (let i = 0; i < chunkBytes; i++) value = value * 256 + digest[c * chunkBytes + i]!;
    out += String(value % 100_000).padStart(5, "0");
  }
  return out;
}

/** The 30-digit fingerprint of one user's signature keys (in any order). */
export async function fingerprint(userId: string, keys: readonly Uint8Array[]): Promise<string> {
  const joined = concatBytes(...[...keys].sort(compareBytes));
  const hash = await sha512();
  // The rounds run in wasm back to back: thousands of awaited WebCrypto digests would hold the page far longer.
  let state: Uint8Array = concatBytes(new Uint8Array([0x00, 0x01]), joined, utf8(userId));
  for (let round = 0; round < rounds; round++) {
    hash.init();
    hash.update(state);
    hash.update(joined);
    state = hash.digest("binary");
  }
  return digitsOf(state);
}

export interface KeysOf {
  userId: string;
  keys: readonly Uint8Array[];
}

/** The 60-digit number of a pair: the fingerprint of the user whose id sorts first (by UTF-16 code units), then the other's. */
export async function pairNumber(me: KeysOf, peer: KeysOf): Promise<string> {
  const [mine, theirs] = await Promise.all([fingerprint(me.userId, me.keys), fingerprint(peer.userId, peer.keys)]);
  return me.userId < peer.userId ? mine + theirs : theirs + mine;
}

/** The number as shown: twelve groups of five digits. */
export function numberGroups(number: string): string[] {
  return number.match(/\d{5}/g) ?? [];
}
