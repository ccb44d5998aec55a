// The byte layouts of the history-key handoff between two devices of an account. The requester
// commits to its nonce before it sees the answer and reveals it afterwards, so neither side can
// steer the six-digit code both users compare; the key travels sealed under an X25519 agreement.
import { x25519GenerateKeyPair, x25519SharedSecret } from "@nalvek/core-loader";
import type { X25519KeyPair } from "@nalvek/core-loader";
import { asBytes, concatBytes, randomBytes, utf8 } from "../platform/bytes";
import type { Bytes } from "../platform/bytes";

export const handoffNonceLength = 16;
export const handoffKeyLength = 32;
export const answerLength = handoffNonceLength + handoffKeyLength;
const ivLength = 12;
export const replyLength = handoffKeyLength + ivLength + 32 + 16;
const commitLabel = "nalvek handoff commit v2";
const codeLabel = "nalvek handoff code v2";
const sealLabel = "nalvek history-key handoff v1";

export type { X25519KeyPair };

/** A fresh X25519 key pair from the device core (which must be loaded). */
export function newHandoffKeyPair(): X25519KeyPair {
  return x25519GenerateKeyPair();
}

export function newHandoffNonce(): Bytes {
  return randomBytes(handoffNonceLength);
}

async function sha256(...parts: Uint8Array[]): Promise<Bytes> {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", concatBytes(...parts)));
}

export function handoffCommitment(requesterPublic: Uint8Array, requesterNonce: Uint8Array): Promise<Bytes> {
  return sha256(utf8(commitLabel), requesterPublic, requesterNonce);
}

/** Whether two byte strings are equal, in a time that depends only on their lengths. */
export function constantTimeEqual(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let i = 0; i < a.length; i++) difference |= a[i]! ^ b[i]!;
  return difference === 0;
}

/** Whether a revealed nonce is the one the requester committed to. */
export async function revealMatches(requesterPublic: Uint8Array, revealed: Uint8Array, commitment: Uint8Array): Promise<boolean> {
  if (revealed.length !== handoffNonceLength) return false;
  return constantTimeEqual(await handoffCommitment(requesterPublic, revealed), commitment);
}

/** The first four bytes of a hash as a six-digit code, shown "ddd ddd". */
export function codeFromHash(hash: Uint8Array): string {
  const value = new DataView(hash.buffer, hash.byteOffset, 4).getUint32(0, false) % 1_000_000;
  const digits = String(value).padStart(6, "0");
  return `${digits.slice(0, 3)} ${digits.slice(3)}`;
}

export interface HandoffSides {
  requesterPublic: Uint8Array;
  answererPublic: Uint8Array;
  requesterNonce: Uint8Array;
  answererNonce: Uint8Array;
}

export async function handoffCode(sides: HandoffSides): Promise<string> {
  return codeFromHash(await sha256(utf8(codeLabel), sides.requesterPublic, sides.answererPublic, sides.requesterNonce, sides.answererNonce));
}

/** The answer: the answerer's nonce, then its public key. */
export function makeAnswer(answererNonce: Uint8Array, answererPublic: Uint8Array): Bytes {
  return concatBytes(answererNonce, answererPublic);
}

/** The nonce and public key of a 48-byte answer, or null for another length. */
export function readAnswer(answer: Uint8Array): { nonce: Bytes; publicKey: Bytes } | null {
  if (answer.length !== answerLength) return null;
  return { nonce: asBytes(answer.slice(0, handoffNonceLength)), publicKey: asBytes(answer.slice(handoffNonceLength)) };
}

async function sealingKey(shared: Uint8Array, requesterPublic: Uint8Array, answererPublic: Uint8Array): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey("raw", asBytes(shared), "HKDF", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: concatBytes(requesterPublic, answererPublic), info: utf8(sealLabel) },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

async function agreedKey(
  privateKey: Uint8Array,
  peerPublic: Uint8Array,
  requesterPublic: Uint8Array,
  answererPublic: Uint8Array,
): Promise<CryptoKey> {
  const shared = x25519SharedSecret(privateKey, peerPublic);
  try {
    return await sealingKey(shared, requesterPublic, answererPublic);
  } finally {
    shared.fill(0);
  }
}

/** The answerer's sealed reply: its public key, the IV and the history key under the agreed key, the user id bound in. */
export async function sealReply(historyKey: Uint8Array, answerer: X25519KeyPair, requesterPublic: Uint8Array, userId: string): Promise<Bytes> {
  if (requesterPublic.length !== handoffKeyLength) throw new RangeError("requester key: bad length");
  const key = await agreedKey(answerer.privateKey, requesterPublic, requesterPublic, answerer.publicKey);
  const iv = randomBytes(ivLength);
  const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: utf8(userId) }, key, asBytes(historyKey));
  return concatBytes(answerer.publicKey, iv, new Uint8Array(sealed));
}

/**
 * The history key from a sealed reply, or null when the reply is not one for this request: a
 * wrong length, a key other than the answer's, or a ciphertext that does not authenticate.
 */
export async function openReply(reply: Uint8Array, answer: Uint8Array, requester: X25519KeyPair, userId: string): Promise<Bytes | null> {
  const answered = readAnswer(answer);
  if (reply.length !== replyLength || !answered) return null;
  if (!constantTimeEqual(reply.subarray(0, handoffKeyLength), answered.publicKey)) return null;
  try {
    const key = await agreedKey(requester.privateKey, answered.publicKey, requester.publicKey, answered.publicKey);
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: asBytes(reply.slice(handoffKeyLength, handoffKeyLength + ivLength)), additionalData: utf8(userId) },
      key,
      asBytes(reply.slice(handoffKeyLength + ivLength)),
    );
    return new Uint8Array(plain);
  } catch {
    return null;
  }
}
