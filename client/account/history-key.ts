// The account's history key on this device, and its version-1 seals: under a key derived from
// the OPAQUE export key (password seal) or from the recovery key's bytes (recovery seal).
import { asBytes, concatBytes, fromBase64Url, randomBytes, toBase64Url, utf8 } from "../platform/bytes";
import type { Bytes } from "../platform/bytes";
import type { RecordStore } from "../platform/store/vault";
import { badRecoveryKey, unknownSealFormat } from "./errors";
import { readRecoveryKey } from "./recovery-key";

export const historyKeyLength = 32;
const sealVersion = 1;
const ivLength = 12;
const sealLength = 1 + ivLength + historyKeyLength + 16;
const passwordSealLabel = "corvane history-key wrap v1";
const recoverySealLabel = "nalvek history-key recovery v1";

export function newHistoryKey(): Bytes {
  return randomBytes(historyKeyLength);
}

/** HKDF-SHA-256 (salt of 32 zero bytes) into an AES-256-GCM key. */
async function sealingKey(material: Uint8Array, label: string): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey("raw", asBytes(material), "HKDF", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(32), info: utf8(label) },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

async function seal(historyKey: Uint8Array, key: CryptoKey): Promise<string> {
  const iv = randomBytes(ivLength);
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, asBytes(historyKey)));
  return toBase64Url(concatBytes(new Uint8Array([sealVersion]), iv, sealed));
}

/** Opens a version-1 seal; a wrong version or length fails with "history key: unknown format". */
async function open(sealText: string, key: CryptoKey): Promise<Bytes> {
  let bytes: Bytes;
  try {
    bytes = fromBase64Url(sealText);
  } catch {
    throw new Error(unknownSealFormat);
  }
  if (bytes.length !== sealLength || bytes[0] !== sealVersion) throw new Error(unknownSealFormat);
  const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: bytes.subarray(1, 1 + ivLength) }, key, bytes.subarray(1 + ivLength));
  return new Uint8Array(plain);
}

async function exportSealingKey(exportKey: string): Promise<CryptoKey> {
  const material = fromBase64Url(exportKey);
  try {
    return await sealingKey(material, passwordSealLabel);
  } finally {
    material.fill(0);
  }
}

async function recoverySealingKey(recoveryKey: Uint8Array): Promise<CryptoKey> {
  try {
    return await sealingKey(recoveryKey, recoverySealLabel);
  } finally {
    recoveryKey.fill(0);
  }
}

/** The password seal: the history key under the OPAQUE export key (base64url, as the library gives it). */
export async function sealWithExportKey(historyKey: Uint8Array, exportKey: string): Promise<string> {
  return seal(historyKey, await exportSealingKey(exportKey));
}

/** Fails with "history key: unknown format", or with the cipher's error under a wrong key. */
export async function openWithExportKey(sealText: string, exportKey: string): Promise<Bytes> {
  return open(sealText, await exportSealingKey(exportKey));
}

/** The recovery seal; a malformed recovery key fails with "recovery key: bad format". */
export async function sealWithRecoveryKey(historyKey: Uint8Array, recoveryKey: string): Promise<string> {
  const bytes = readRecoveryKey(recoveryKey);
  if (!bytes) throw new Error(badRecoveryKey);
  return seal(historyKey, await recoverySealingKey(bytes));
}

/** The history key, or null for a malformed key, a seal of another format, or a key that does not open it. */
export async function openWithRecoveryKey(sealText: string, recoveryKey: string): Promise<Bytes | null> {
  const bytes = readRecoveryKey(recoveryKey);
  if (!bytes) return null;
  try {
    return await open(sealText, await recoverySealingKey(bytes));
  } catch {
    return null;
  }
}

export async function readHistoryKey(store: Pick<RecordStore, "read">): Promise<Uint8Array | null> {
  return (await store.read()).historyKey;
}

export async function hasHistoryKey(store: Pick<RecordStore, "read">): Promise<boolean> {
  return (await readHistoryKey(store)) !== null;
}

/** Puts the key into the vault's contents, every other member as it was. */
export function storeHistoryKey(store: Pick<RecordStore, "update">, historyKey: Uint8Array): Promise<void> {
  return store.update((record) => ({ record: { ...record, historyKey }, result: undefined }));
}
