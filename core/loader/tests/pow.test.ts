import { createHash } from "node:crypto";

import { beforeAll, describe, expect, it } from "vitest";

import { powSearch } from "../src/index.js";
import { loadRealCore, utf8 } from "./core.js";

beforeAll(loadRealCore);

/** Zero bits at the start of a digest, counted independently of the module. */
function leadingZeroBits(digest: Uint8Array): number {
  let bits = 0;
  for (const byte of digest) {
    if (byte !== 0) return bits + Math.clz32(byte) - 24;
    bits += 8;
  }
  return bits;
}

function bruteForce(prefix: string, difficulty: number, first: number): number {
  for (let nonce = first; ; nonce++) {
    if (
      leadingZeroBits(
        createHash("sha256")
          .update(prefix + String(nonce))
          .digest(),
      ) >= difficulty
    )
      return nonce;
  }
}

describe("powSearch", () => {
  const prefix = "Zm9vYmFyLWNoYWxsZW5nZS10ZXh0LTQzLWNoYXJhY3RlcnM:login:";

  it.each([
    { difficulty: 0, first: 0 },
    { difficulty: 6, first: 0 },
    { difficulty: 11, first: 0 },
    { difficulty: 9, first: 5_000 },
    { difficulty: 5, first: 2 ** 32 + 17 },
  ])("finds the nonce node:crypto finds at difficulty $difficulty from $first", ({ difficulty, first }) => {
    const expected = bruteForce(prefix, difficulty, first);
    expect(powSearch(utf8(prefix), difficulty, first, expected - first + 1)).toBe(expected);
    expect(powSearch(utf8(prefix), difficulty, first, expected - first)).toBeNull();
  });

  it("refuses a first nonce JavaScript cannot count exactly", () => {
    expect(() => powSearch(utf8(prefix), 1, 2 ** 53, 1)).toThrow(RangeError);
    expect(() => powSearch(utf8(prefix), 1, -1, 1)).toThrow(RangeError);
  });
});
