import { asBytes, concatBytes, randomBytes } from "./bytes";
import type { Bytes } from "./bytes";

export const ivLength = 12;

/** AES-GCM with a fresh random IV written in front of the ciphertext and tag. */
export async function seal(key: CryptoKey, plaintext: Uint8Array, additionalData: Uint8Array): Promise<Bytes> {
  const iv = randomBytes(ivLength);
  const ciphertext = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: asBytes(additionalData) }, key, asBytes(plaintext));
  return concatBytes(iv, new Uint8Array(ciphertext));
}

export async function unseal(key: CryptoKey, sealed: Uint8Array, additionalData: Uint8Array): Promise<Bytes> {
  if (sealed.length < ivLength + 16) throw new DOMException("sealed data is too short", "OperationError");
  const bytes = asBytes(sealed);
  const plaintext = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: bytes.subarray(0, ivLength), additionalData: asBytes(additionalData) },
    key,
    bytes.subarray(ivLength),
  );
  return new Uint8Array(plaintext);
}

export function importAesKey(raw: Uint8Array): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", asBytes(raw), "AES-GCM", false, ["encrypt", "decrypt"]);
}
