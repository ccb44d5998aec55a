import { describe, expect, it } from "vitest";
import { Buffer } from "node:buffer";
import { differingRange, fromBase64, fromBase64Url, randomBytes, sameBytes, toBase64, toBase64Ascii, toBase64Url, uuidBytes } from "./bytes";

describe("byte text forms", () => {
  it.each([
    [[], "", ""],
    [[0xfb, 0xff], "+/8=", "-_8"],
    [[1, 2, 3, 4], "AQIDBA==", "AQIDBA"],
  ])("%j is %s in base64 and %s in base64url", (bytes, standard, url) => {
    expect(toBase64(new Uint8Array(bytes))).toBe(standard);
    expect(toBase64Url(new Uint8Array(bytes))).toBe(url);
    expect(fromBase64(standard)).toEqual(new Uint8Array(bytes));
    expect(fromBase64Url(url)).toEqual(new Uint8Array(bytes));
  });

  it("agrees with Node's base64 for every tail length and every byte value", () => {
    const all = new Uint8Array(256 * 3).map((_, i) => (i * 7 + (i >> 8)) & 0xff);
    for (let length = 0; length <= 64; length++) {
      const bytes = all.subarray(all.length - length);
      expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    }
    expect(toBase64(all)).toBe(Buffer.from(all).toString("base64"));
    expect(new TextDecoder().decode(toBase64Ascii(all))).toBe(toBase64(all));
  });

  it("round-trips large arrays", () => {
    const big = new Uint8Array(200_000).map((_, i) => i % 251);
    expect(fromBase64(toBase64(big))).toEqual(big);
  });

  it("reads a chat id as its 16 group-id bytes and refuses other text", () => {
    expect(uuidBytes("00112233-4455-6677-8899-aabbccddeeff")).toEqual(
      new Uint8Array([0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff]),
    );
    expect(() => uuidBytes("official")).toThrow("not a UUID: official");
  });
});

describe("differingRange", () => {
  const base = new Uint8Array(41).map((_, i) => i + 1);
  const changed = (...at: number[]) => {
    const copy = base.slice();
    for (const i of at) copy[i] = 0;
    return copy;
  };
  it.each([
    ["equal", [], null],
    ["the first byte", [0], [0, 1]],
    ["the last byte, outside the whole words", [40], [40, 41]],
    ["inside one word", [5], [5, 6]],
    ["at both ends", [0, 40], [0, 41]],
    ["across words", [3, 4, 9], [3, 10]],
  ])("finds %s", (_, at, range) => {
    const other = changed(...(at as number[]));
    expect(differingRange(base, other)).toEqual(range);
    expect(sameBytes(base, other)).toBe(range === null);
    // The same from views that do not start on a word boundary.
    const shifted = new Uint8Array(42);
    shifted.set(other, 1);
    expect(differingRange(base, shifted.subarray(1))).toEqual(range);
  });

  it("tells arrays of different lengths apart", () => {
    expect(sameBytes(base, base.subarray(1))).toBe(false);
  });
});

describe("randomBytes", () => {
  it("fills lengths beyond one call of the random source, to the last byte", () => {
    const bytes = randomBytes(3 * 65_536 + 5);
    expect(bytes.length).toBe(3 * 65_536 + 5);
    // Unfilled stretches would stay zero; 4 KiB of zeros from a real source does not happen.
    for (let at = 0; at < bytes.length; at += 4096) expect(bytes.subarray(at, at + 4096).some((b) => b !== 0)).toBe(true);
  });
});
