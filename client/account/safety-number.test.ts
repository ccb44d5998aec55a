import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import type { ApiClient } from "../platform/api/client";
import type { IdentityApi } from "../platform/device/setup";
import { BadDeviceList, signatureKeysOf } from "./safety-number-check";
import { compareBytes, fingerprint, numberGroups, pairNumber } from "./safety-number";
import { entryAfter, isVerified, storedEntry, storedState } from "./safety-number-record";

/** The fingerprint worked out with node:crypto's SHA-512, straight from the rule. */
function byHand(userId: string, keys: Uint8Array[]): string {
  const joined = Buffer.concat([...keys].sort(Buffer.compare));
  let state = Buffer.concat([Buffer.from([0, 1]), joined, Buffer.from(userId, "utf8")]);
  for (let i = 0; i < 5200; i++) state = createHash("sha512").update(state).update(joined).digest();
  let digits = "";
  for (let c = 0; c < 6; c++) digits += String(state.readUIntBE(c * 5, 5) % 100_000).padStart(5, "0");
  return digits;
}

const key = (...bytes: number[]) => new Uint8Array(bytes);
const ed25519Key = (fill: number) => new Uint8Array(32).fill(fill);

describe("fingerprint", () => {
  it.each([
    ["no devices: the prefix and the user id alone", "u-alice", []],
    ["one device", "u-alice", [ed25519Key(9)]],
    ["keys sorted before joining", "u-bob", [ed25519Key(200), ed25519Key(3), ed25519Key(77)]],
    ["a key that is a prefix of another", "u-bob", [key(5, 6, 7), key(5, 6)]],
    ["a device without a key", "u-carol", [new Uint8Array(0), ed25519Key(1)]],
    ["a user id beyond ASCII", "ü-dörte-名", [ed25519Key(4)]],
  ])("%s", async (_, userId, keys) => {
    const digits = await fingerprint(userId, keys);
    expect(digits).toMatch(/^\d{30}$/);
    expect(digits).toBe(byHand(userId, keys));
  });

  it("does not depend on the order the devices come in, but on every key and the user id", async () => {
    const keys = [ed25519Key(1), ed25519Key(2), ed25519Key(3)];
    const number = await fingerprint("u-alice", keys);
    expect(await fingerprint("u-alice", [...keys].reverse())).toBe(number);
    expect(await fingerprint("u-alice", keys.slice(0, 2))).not.toBe(number);
    expect(await fingerprint("u-alicf", keys)).not.toBe(number);
  });

  it.each([
    [key(1, 2), key(1, 3), -1],
    [key(2), key(1, 9), 1],
    [key(1, 2), key(1, 2, 0), -1],
    [key(), key(0), -1],
    [key(7, 7), key(7, 7), 0],
  ])("orders keys by bytes (%j against %j)", (a, b, sign) => {
    expect(Math.sign(compareBytes(a, b))).toBe(sign);
  });
});

describe("safety number of a pair", () => {
  it.each([
    ["ids of one case", "u-alice", "u-bob"],
    // Code units, not a locale's order: every capital comes before every small letter.
    ["a capital before a small letter", "zed", "Adam"],
  ])("is the same 60 digits from both sides (%s)", async (_, a, b) => {
    const aKeys = [ed25519Key(10), ed25519Key(11)];
    const bKeys = [ed25519Key(20)];
    const fromA = await pairNumber({ userId: a, keys: aKeys }, { userId: b, keys: bKeys });
    const fromB = await pairNumber({ userId: b, keys: bKeys }, { userId: a, keys: aKeys });
    expect(fromA).toMatch(/^\d{60}$/);
    expect(fromB).toBe(fromA);
    const first = a < b ? byHand(a, aKeys) : byHand(b, bKeys);
    expect(fromA.slice(0, 30)).toBe(first);
  });

  it("shows as twelve groups of five digits", () => {
    const number = "0123456789".repeat(6);
    expect(numberGroups(number)).toEqual([
      "01234",
      "56789",
      "01234",
      "56789",
      "01234",
      "56789",
      "01234",
      "56789",
      "01234",
      "56789",
      "01234",
      "56789",
    ]);
  });
});

describe("the record's entry for a peer", () => {
  const first = "1".repeat(60);
  const second = "2".repeat(60);

  it.each([
    ["first seen: created, counted as verified", null, first, { number: first, verified: false, changed: false }],
    ["the same number: kept, nothing written", { number: first, verified: false, changed: false }, first, null],
    [
      "a different number: replaced and marked changed",
      { number: first, verified: false, changed: false },
      second,
      { number: second, verified: false, changed: true },
    ],
    ["changed stays changed on the same number", { number: second, verified: false, changed: true }, second, null],
    ["changed again on another number", { number: second, verified: false, changed: true }, first, { number: first, verified: false, changed: true }],
  ])("%s", (_, current, number, next) => {
    expect(entryAfter(current, number)).toEqual(next);
  });

  it("reads back what it stores, and only well-formed entries", () => {
    const state = { number: first, verified: false, changed: true };
    expect(storedEntry(state)).toEqual({ seen: first, verified: false, changed: true });
    expect(storedState({ p: storedEntry(state) }, "p")).toEqual(state);
    expect(storedState({}, "p")).toBeNull();
    expect(storedState({}, "__proto__")).toBeNull();
    expect(storedState({ p: { verified: true } }, "p")).toBeNull();
    expect(storedState({ p: { seen: "123", verified: false, changed: false } }, "p")).toBeNull();
    expect(storedState({ p: { seen: first, verified: "no", changed: false } }, "p")).toBeNull();
  });

  it.each([
    [null, false],
    [{ number: first, verified: false, changed: false }, true],
    [{ number: first, verified: false, changed: true }, false],
  ])("marks the chat verified only while unchanged (%j)", (state, verified) => {
    expect(isVerified(state)).toBe(verified);
  });
});

describe("the device list", () => {
  const answering = (data: unknown): IdentityApi => ({
    client: { get: async () => ({ ok: true, data, response: new Response() }) } as unknown as ApiClient,
    withSession: (call) => call(),
  });

  it("gives each device's key, and an empty one for a device without", async () => {
    const keys = await signatureKeysOf(answering({ devices: [{ deviceId: "d1", signatureKey: "AQID" }, { deviceId: "d2" }] }), "u");
    expect(keys).toEqual([key(1, 2, 3), key()]);
    expect(await signatureKeysOf(answering({ devices: [] }), "u")).toEqual([]);
  });

  it.each([
    ["no list", {}],
    ["not an answer", "oops"],
    ["a key that is no text", { devices: [{ signatureKey: 5 }] }],
    ["a key that is not base64", { devices: [{ signatureKey: "no such key!" }] }],
  ])("refuses %s", async (_, data) => {
    await expect(signatureKeysOf(answering(data), "u")).rejects.toBeInstanceOf(BadDeviceList);
  });
});
