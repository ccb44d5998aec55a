import {
  createCipheriv,
  createDecipheriv,
  createHash,
  createPrivateKey,
  createPublicKey,
  diffieHellman,
  generateKeyPairSync,
  hkdfSync,
} from "node:crypto";
import { beforeAll, describe, expect, test } from "vitest";
import { loadNodeCore } from "../platform/testing/node-core";
import {
  codeFromHash,
  constantTimeEqual,
  handoffCode,
  handoffCommitment,
  makeAnswer,
  newHandoffKeyPair,
  openReply,
  readAnswer,
  revealMatches,
  sealReply,
} from "./handoff";

beforeAll(loadNodeCore);

const userId = "0b6d7f3e-account";
const historyKey = new Uint8Array(32).map((_, i) => i + 100);
const sha256 = (...parts: (string | Uint8Array)[]) => {
  const hash = createHash("sha256");
  for (const part of parts) hash.update(part);
  return new Uint8Array(hash.digest());
};

/** An X25519 key pair of node:crypto as raw bytes. */
function nodePair(): { privateKey: Uint8Array; publicKey: Uint8Array; node: ReturnType<typeof generateKeyPairSync> } {
  const node = generateKeyPairSync("x25519");
  const privateKey = new Uint8Array(Buffer.from(node.privateKey.export({ format: "jwk" }).d!, "base64url"));
  const publicKey = new Uint8Array(Buffer.from(node.publicKey.export({ format: "jwk" }).x!, "base64url"));
  return { privateKey, publicKey, node };
}

const nodeShared = (privateKey: Uint8Array, peerPublic: Uint8Array, ownPublic: Uint8Array) =>
  diffieHellman({
    privateKey: createPrivateKey({
      key: { kty: "OKP", crv: "X25519", d: Buffer.from(privateKey).toString("base64url"), x: Buffer.from(ownPublic).toString("base64url") },
      format: "jwk",
    }),
    publicKey: createPublicKey({ key: { kty: "OKP", crv: "X25519", x: Buffer.from(peerPublic).toString("base64url") }, format: "jwk" }),
  });

const nodeSealingKey = (shared: Uint8Array, requesterPublic: Uint8Array, answererPublic: Uint8Array) =>
  Buffer.from(hkdfSync("sha256", shared, Buffer.concat([requesterPublic, answererPublic]), "nalvek history-key handoff v1", 32));

describe("the handoff code", () => {
  test.each([
    ["a hash whose first four bytes read 7", [0, 0, 0, 7], "000 007"],
    ["zero", [0, 0, 0, 0], "000 000"],
    ["999,999", [0x00, 0x0f, 0x42, 0x3f], "999 999"],
    ["1,000,000 wraps to zero", [0x00, 0x0f, 0x42, 0x40], "000 000"],
    ["the largest number, 4,294,967,295", [0xff, 0xff, 0xff, 0xff], "967 295"],
    ["123,456 in big-endian order", [0x00, 0x01, 0xe2, 0x40], "123 456"],
  ])("%s gives %s", (_, first, code) => {
    const hash = new Uint8Array(32).fill(0xaa);
    hash.set(first);
    expect(codeFromHash(hash)).toBe(code);
  });

  test("hashes the label and the four values in their order", async () => {
    const sides = {
      requesterPublic: new Uint8Array(32).fill(1),
      answererPublic: new Uint8Array(32).fill(2),
      requesterNonce: new Uint8Array(16).fill(3),
      answererNonce: new Uint8Array(16).fill(4),
    };
    const hash = sha256("nalvek handoff code v2", sides.requesterPublic, sides.answererPublic, sides.requesterNonce, sides.answererNonce);
    expect(await handoffCode(sides)).toBe(codeFromHash(hash));
    expect(await handoffCode({ ...sides, requesterNonce: sides.answererNonce, answererNonce: sides.requesterNonce })).not.toBe(codeFromHash(hash));
  });
});

describe("the commitment and the reveal", () => {
  const requesterPublic = new Uint8Array(32).fill(9);
  const nonce = new Uint8Array(16).map((_, i) => i);

  test("the commitment is SHA-256 of the label, the public key and the nonce", async () => {
    expect(await handoffCommitment(requesterPublic, nonce)).toEqual(sha256("nalvek handoff commit v2", requesterPublic, nonce));
  });

  test.each([
    ["the committed nonce", nonce, true],
    ["a nonce of 15 bytes (the committed one cut short)", nonce.subarray(0, 15), false],
    ["a nonce of 17 bytes", new Uint8Array([...nonce, 0]), false],
    ["another nonce", nonce.map((b) => b ^ 0x80), false],
  ])("%s: %s", async (_, revealed, matches) => {
    const commitment = await handoffCommitment(requesterPublic, nonce);
    expect(await revealMatches(requesterPublic, revealed, commitment)).toBe(matches);
  });

  test("equality in constant time compares lengths and every byte", () => {
    expect(constantTimeEqual(new Uint8Array([1, 2, 3]), new Uint8Array([1, 2, 3]))).toBe(true);
    expect(constantTimeEqual(new Uint8Array([1, 2, 3]), new Uint8Array([1, 2, 4]))).toBe(false);
    expect(constantTimeEqual(new Uint8Array([1, 2, 3]), new Uint8Array([1, 2]))).toBe(false);
  });
});

describe("the sealed reply", () => {
  test("is the answerer's key, an IV and AES-256-GCM under HKDF of the X25519 secret, as node:crypto reads it", async () => {
    const requester = nodePair();
    const answerer = newHandoffKeyPair();
    const reply = Buffer.from(await sealReply(historyKey, answerer, requester.publicKey, userId));
    expect(reply).toHaveLength(92);
    expect(new Uint8Array(reply.subarray(0, 32))).toEqual(answerer.publicKey);
    const key = nodeSealingKey(nodeShared(requester.privateKey, answerer.publicKey, requester.publicKey), requester.publicKey, answerer.publicKey);
    const decipher = createDecipheriv("aes-256-gcm", key, reply.subarray(32, 44));
    decipher.setAAD(Buffer.from(userId));
    decipher.setAuthTag(reply.subarray(76));
    expect(new Uint8Array(Buffer.concat([decipher.update(reply.subarray(44, 76)), decipher.final()]))).toEqual(historyKey);
  });

  test("a reply sealed by node:crypto opens for the requester", async () => {
    const requester = newHandoffKeyPair();
    const answerer = nodePair();
    const nonce = new Uint8Array(16).fill(5);
    const answer = makeAnswer(nonce, answerer.publicKey);
    expect(readAnswer(answer)).toEqual({ nonce, publicKey: answerer.publicKey });
    const key = nodeSealingKey(nodeShared(answerer.privateKey, requester.publicKey, answerer.publicKey), requester.publicKey, answerer.publicKey);
    const iv = Buffer.alloc(12, 7);
    const cipher = createCipheriv("aes-256-gcm", key, iv);
    cipher.setAAD(Buffer.from(userId));
    const reply = Buffer.concat([answerer.publicKey, iv, cipher.update(historyKey), cipher.final(), cipher.getAuthTag()]);
    expect(await openReply(reply, answer, requester, userId)).toEqual(historyKey);
  });

  test("a reply not made for this request gives nothing", async () => {
    const requester = newHandoffKeyPair();
    const answerer = newHandoffKeyPair();
    const answer = makeAnswer(new Uint8Array(16), answerer.publicKey);
    const reply = await sealReply(historyKey, answerer, requester.publicKey, userId);
    const other = newHandoffKeyPair();
    const flipped = reply.slice();
    flipped[60]! ^= 1;
    const swappedKey = reply.slice();
    swappedKey.set(other.publicKey, 0);
    const cases: [string, Uint8Array, Uint8Array, string][] = [
      ["a first 32 bytes other than the answer's key", swappedKey, answer, userId],
      ["an answer naming another key", reply, makeAnswer(new Uint8Array(16), other.publicKey), userId],
      ["a changed ciphertext byte", flipped, answer, userId],
      ["another account's id", reply, answer, "someone-else"],
      ["91 bytes", reply.subarray(0, 91), answer, userId],
      ["an answer of 47 bytes", reply, answer.subarray(1), userId],
    ];
    for (const [what, bytes, withAnswer, account] of cases) expect(await openReply(bytes, withAnswer, requester, account), what).toBeNull();
    expect(await openReply(reply, answer, requester, userId)).toEqual(historyKey);
  });

  test("a requester key of another length is refused before anything is sealed", async () => {
    await expect(sealReply(historyKey, newHandoffKeyPair(), new Uint8Array(31), userId)).rejects.toThrow(RangeError);
  });
});
