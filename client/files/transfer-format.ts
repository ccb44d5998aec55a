// The encrypted file format: fixed-size AES-256-GCM chunks under a per-file key, each bound to its
// file, its index and whether it is the last one, so chunks cannot be swapped, dropped or appended.
import { asBytes, concatBytes, randomBytes, toBase64Url, utf8, uuidBytes, type Bytes } from "../platform/bytes";
import { BadFile } from "./errors";

export const CHUNK_CIPHER_SIZE = 4_194_304;
const TAG_SIZE = 16;
export const CHUNK_PLAIN_SIZE = CHUNK_CIPHER_SIZE - TAG_SIZE;
export const MAX_TRANSFER_BYTES = 4_294_967_296;
export const PARALLEL_TRANSFERS = 3;
export const FILE_KEY_SIZE = 32;
const UPLOAD_NONCE_SIZE = 16;

const WHOLE_FILE_LABEL = "nalvek whole file v1";

export function chunkCount(size: number): number {
  return Math.max(1, Math.ceil(size / CHUNK_PLAIN_SIZE));
}

export function cipherSize(size: number): number {
  return size + TAG_SIZE * chunkCount(size);
}

/** The plaintext byte range [start, end) of chunk `index`. */
export function chunkRange(size: number, index: number): { start: number; end: number } {
  const start = index * CHUNK_PLAIN_SIZE;
  return { start, end: Math.min(size, start + CHUNK_PLAIN_SIZE) };
}

function chunkIv(index: number): Bytes {
  const iv = new Uint8Array(12);
  new DataView(iv.buffer).setBigUint64(4, BigInt(index));
  return iv;
}

function chunkAdditionalData(fileId: string, index: number, last: boolean): Bytes {
  return utf8(`corvane file v1 ${fileId} ${index} ${last ? "last" : "more"}`);
}

export function newFileKey(): Bytes {
  return randomBytes(FILE_KEY_SIZE);
}

export function importFileKey(raw: Uint8Array): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", asBytes(raw), "AES-GCM", false, ["encrypt", "decrypt"]);
}

export async function encryptChunk(key: CryptoKey, fileId: string, index: number, last: boolean, plain: Uint8Array): Promise<Bytes> {
  const sealed = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: chunkIv(index), additionalData: chunkAdditionalData(fileId, index, last) },
    key,
    asBytes(plain),
  );
  return new Uint8Array(sealed);
}

/** Any failure (wrong key, other index or position, altered or cut bytes) is a damaged file. */
export async function decryptChunk(key: CryptoKey, fileId: string, index: number, last: boolean, sealed: Uint8Array): Promise<Bytes> {
  try {
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: chunkIv(index), additionalData: chunkAdditionalData(fileId, index, last) },
      key,
      asBytes(sealed),
    );
    return new Uint8Array(plain);
  } catch {
    throw new BadFile();
  }
}

/**
 * The id of a single-chunk file, which the client names itself: bound to the sender, the chat and
 * a fresh nonce, so the service can check it and nobody can pick another's id. Version-4 bits set.
 */
export async function wholeFileId(userId: string, chatId: string, nonce: Uint8Array): Promise<string> {
  const input = concatBytes(utf8(WHOLE_FILE_LABEL), uuidBytes(userId), uuidBytes(chatId), nonce);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", input)).subarray(0, 16);
  digest[6] = (digest[6]! & 0x0f) | 0x40;
  digest[8] = (digest[8]! & 0x3f) | 0x80;
  const hex = [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function newUploadNonce(): { nonce: Bytes; text: string } {
  const nonce = randomBytes(UPLOAD_NONCE_SIZE);
  return { nonce, text: toBase64Url(nonce) };
}
