import { hkdfSync } from "node:crypto";
import { describe, expect, it } from "vitest";
import { randomBytes, utf8 } from "../../platform/bytes";
import { decodeName, encodeName, openOwnSegment, openSegment, sealSegment, segmentKey } from "./blob";
import { BadProfile } from "./errors";
import { readAudiences, shareableKeys } from "./audience";

const owner = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
const historyKey = randomBytes(32);

describe("profile blobs", () => {
  it("are version, salt, IV and ciphertext, under the HKDF key of the history key and the blob's salt", async () => {
    const { blob, key } = await sealSegment(historyKey, owner, "bio", utf8("hello"));
    expect(blob[0]).toBe(1);
    expect(blob.length).toBe(1 + 16 + 12 + 5 + 16);
    const salt = blob.subarray(1, 17);
    expect(Buffer.from(key)).toEqual(Buffer.from(hkdfSync("sha256", historyKey, salt, "corvane profile key v1 bio", 32)));
    expect(Buffer.from(await segmentKey(historyKey, salt, "bio"))).toEqual(Buffer.from(key));
    expect(new TextDecoder().decode(await openSegment(key, owner, "bio", blob))).toBe("hello");
    expect(new TextDecoder().decode((await openOwnSegment(historyKey, owner, "bio", blob)).plain)).toBe("hello");
  });

  it.each([
    ["44 bytes", (b: Uint8Array) => b.subarray(0, 44)],
    ["another version", (b: Uint8Array) => Uint8Array.from(b, (x, i) => (i === 0 ? 2 : x))],
  ])("refuses a blob of %s as an unknown format", async (_case, change) => {
    const { blob, key } = await sealSegment(historyKey, owner, "name", utf8("{}"));
    await expect(openSegment(key, owner, "name", change(blob))).rejects.toEqual(new BadProfile());
  });

  it.each([
    ["another owner", "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8e", "name"],
    ["another segment", owner, "bio"],
  ] as const)("do not open for %s", async (_case, who, segment) => {
    const { blob, key } = await sealSegment(historyKey, owner, "name", utf8("{}"));
    await expect(openSegment(key, who, segment, blob)).rejects.toMatchObject({ name: "OperationError" });
  });

  it("get a fresh salt and key at every sealing: the old key does not open the new blob", async () => {
    const before = await sealSegment(historyKey, owner, "name", encodeName("Ada", ""));
    const after = await sealSegment(historyKey, owner, "name", encodeName("Ada", "L"));
    expect(Buffer.from(after.key)).not.toEqual(Buffer.from(before.key));
    await expect(openSegment(before.key, owner, "name", after.blob)).rejects.toMatchObject({ name: "OperationError" });
  });
});

describe("names", () => {
  it.each([
    ['{"f":"Ada","l":"Lovelace"}', "Ada", "Lovelace", "Ada Lovelace"],
    ['{"f":"","l":"Lovelace"}', "", "Lovelace", "Lovelace"],
    ["Ada Lovelace", "Ada Lovelace", "", "Ada Lovelace"],
    ['"Ada"', '"Ada"', "", '"Ada"'],
    [`{"f":"${"a".repeat(70)}","l":"b"}`, "a".repeat(64), "b", `${"a".repeat(64)} b`],
  ])("%s reads as first %j, last %j", (stored, first, last, name) => {
    expect(decodeName(utf8(stored))).toEqual({ first, last, name });
  });
});

describe("audiences", () => {
  const own = { name: "n".repeat(43), bio: "b".repeat(43), photo: { id: "11111111-2222-4333-8444-555555555555", key: "p".repeat(43) } };
  it.each([
    ["connections", "connections", true, ["name", "bio", "photo"]],
    ["connections", "connections", false, ["name"]],
    ["everyone", "nobody", false, ["name", "photo"]],
    ["nobody", "everyone", true, ["name", "bio"]],
  ] as const)("photo %s, bio %s, connected %s: %j", (photo, bio, connected, parts) => {
    expect(Object.keys(shareableKeys(own, photo, bio, connected)).sort()).toEqual([...parts].sort());
  });

  it("takes each missing or unknown audience as connections", () => {
    expect(readAudiences({ photo: "everyone" })).toEqual({ photo: "everyone", bio: "connections" });
    expect(readAudiences({ photo: "x", bio: "nobody" })).toEqual({ photo: "connections", bio: "nobody" });
    expect(readAudiences(null)).toEqual({ photo: "connections", bio: "connections" });
  });
});
