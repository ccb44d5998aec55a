// The login code of a QR login: a token the service knows and a 32-byte secret it never sees,
// written after "/qr#" in the address the QR code carries. The approving device seals the
// history key under the secret; the new device opens it after its login finish.
import { asBytes, concatBytes, fromBase64Url, randomBytes, toBase64Url, utf8 } from "../platform/bytes";
import type { Bytes } from "../platform/bytes";

export const qrSecretLength = 32;
const ivLength = 12;
const qrSealLength = ivLength + 32 + 16;
const qrSealLabel = "nalvek qr history key v1";
const base64UrlText = /^[A-Za-z0-9_-]{43}$/;

export interface LoginCode {
  token: string;
  /** Null when the code came without a (well-formed) secret: the approval then carries no key. */
  secret: Bytes | null;
}

export function newQrSecret(): Bytes {
  return randomBytes(qrSecretLength);
}

/** The part after "#": what "Copy code" copies and the paste field takes. */
export function loginCodeText(token: string, secret: Uint8Array): string {
  return `${token}.${toBase64Url(secret)}`;
}

/** What the QR code carries: the web origin, "/qr#" and the login code. */
export function loginCodeAddress(webOrigin: string, token: string, secret: Uint8Array): string {
  return `${webOrigin}/qr#${loginCodeText(token, secret)}`;
}

/** Reads a pasted text, a scanned address or an address fragment; null when it holds no login code. */
export function parseLoginCode(text: string): LoginCode | null {
  const trimmed = text.trim();
  const code = trimmed.slice(trimmed.lastIndexOf("#") + 1);
  const dot = code.indexOf(".");
  const token = dot < 0 ? code : code.slice(0, dot);
  if (!base64UrlText.test(token)) return null;
  const secretText = dot < 0 ? "" : code.slice(dot + 1);
  return { token, secret: base64UrlText.test(secretText) ? fromBase64Url(secretText) : null };
}

async function qrSealingKey(secret: Uint8Array): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey("raw", asBytes(secret), "HKDF", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(32), info: utf8(qrSealLabel) },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

/** The history key sealed for the new device: IV and AES-GCM ciphertext with the user id bound in (base64url). */
export async function sealForQr(historyKey: Uint8Array, secret: Uint8Array, userId: string): Promise<string> {
  const iv = randomBytes(ivLength);
  const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: utf8(userId) }, await qrSealingKey(secret), asBytes(historyKey));
  return toBase64Url(concatBytes(iv, new Uint8Array(sealed)));
}

/** The history key from a QR seal, or null for anything that does not open (wrong length, secret or account). */
export async function openQrSeal(sealText: string, secret: Uint8Array, userId: string): Promise<Bytes | null> {
  try {
    const bytes = fromBase64Url(sealText);
    if (bytes.length !== qrSealLength) return null;
    const key = await qrSealingKey(secret);
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: bytes.subarray(0, ivLength), additionalData: utf8(userId) },
      key,
      bytes.subarray(ivLength),
    );
    return new Uint8Array(plain);
  } catch {
    return null;
  }
}
