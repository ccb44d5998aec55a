import { createHash } from "node:crypto";

/** Leading zero bits of a hash: whole zero bytes count 8, then the first non-zero byte's own. */
export function leadingZeroBits(hash: Uint8Array): number {
  let bits = 0;
  for (const byte of hash) {
    if (byte === 0) {
      bits += 8;
      continue;
    }
    return bits + Math.clz32(byte) - 24;
  }
  return bits;
}

/** Whether SHA-256 of "challenge:purpose:nonce" starts with at least `difficulty` zero bits. */
export function solves(challenge: string, purpose: string, nonce: string, difficulty: number): boolean {
  const hash = createHash("sha256").update(`${challenge}:${purpose}:${nonce}`, "utf8").digest();
  return leadingZeroBits(hash) >= difficulty;
}
