// Profile blobs: each segment sealed under its own key, derived from the history key with a salt
// kept in the blob, and bound to its owner and segment. The segment key is what people are given.
import { asBytes, concatBytes, fromUtf8, randomBytes, utf8, type Bytes } from "../../platform/bytes";
import { cutText } from "../../files/names";
import { BadProfile } from "./errors";

export type Segment = "name" | "bio" | "photo";

const VERSION = 1;
const SALT_SIZE = 16;
const IV_SIZE = 12;
const HEADER_SIZE = 1 + SALT_SIZE + IV_SIZE;
const MIN_BLOB = HEADER_SIZE + 16;
const NAME_PART_MAX = 64;

function profileAdditionalData(ownerId: string, segment: Segment): Bytes {
  return utf8(`corvane profile v1 ${ownerId} ${segment}`);
}

export async function segmentKey(historyKey: Uint8Array, salt: Uint8Array, segment: Segment): Promise<Bytes> {
  const material = await crypto.subtle.importKey("raw", asBytes(historyKey), "HKDF", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits(
    { name: "HKDF", hash: "SHA-256", salt: asBytes(salt), info: utf8(`corvane profile key v1 ${segment}`) },
    material,
    256,
  );
  return new Uint8Array(bits);
}

function parts(blob: Uint8Array): { salt: Uint8Array; iv: Uint8Array; sealed: Uint8Array } {
  if (blob.length < MIN_BLOB || blob[0] !== VERSION) throw new BadProfile();
  return { salt: blob.subarray(1, 1 + SALT_SIZE), iv: blob.subarray(1 + SALT_SIZE, HEADER_SIZE), sealed: blob.subarray(HEADER_SIZE) };
}

const aesKey = (raw: Uint8Array, use: KeyUsage) => crypto.subtle.importKey("raw", asBytes(raw), "AES-GCM", false, [use]);

/** Seals a segment under a fresh salt, and so a fresh key, which replaces the segment's old one. */
export async function sealSegment(
  historyKey: Uint8Array,
  ownerId: string,
  segment: Segment,
  plain: Uint8Array,
): Promise<{ blob: Bytes; key: Bytes }> {
  const salt = randomBytes(SALT_SIZE);
  const iv = randomBytes(IV_SIZE);
  const key = await segmentKey(historyKey, salt, segment);
  const sealed = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv, additionalData: profileAdditionalData(ownerId, segment) },
    await aesKey(key, "encrypt"),
    asBytes(plain),
  );
  return { blob: concatBytes(Uint8Array.of(VERSION), salt, iv, new Uint8Array(sealed)), key };
}

/** Opens a blob with a key someone shared; a wrong key or altered bytes reject. */
export async function openSegment(key: Uint8Array, ownerId: string, segment: Segment, blob: Uint8Array): Promise<Bytes> {
  const { iv, sealed } = parts(blob);
  const plain = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: asBytes(iv), additionalData: profileAdditionalData(ownerId, segment) },
    await aesKey(key, "decrypt"),
    asBytes(sealed),
  );
  return new Uint8Array(plain);
}

/** Opens one's own blob: the key comes from the history key and the blob's salt. */
export async function openOwnSegment(
  historyKey: Uint8Array,
  ownerId: string,
  segment: Segment,
  blob: Uint8Array,
): Promise<{ plain: Bytes; key: Bytes }> {
  const key = await segmentKey(historyKey, parts(blob).salt, segment);
  return { plain: await openSegment(key, ownerId, segment, blob), key };
}

export interface ProfileName {
  first: string;
  last: string;
  /** First and last joined by one space, empty parts left out. */
  name: string;
}

export function encodeName(first: string, last: string): Bytes {
  return utf8(JSON.stringify({ f: first, l: last }));
}

/** Older clients stored the name as plain text: such a text is the whole first name. */
export function decodeName(plain: Uint8Array): ProfileName {
  const text = fromUtf8(plain);
  let first = text;
  let last = "";
  try {
    const json = JSON.parse(text) as unknown;
    if (typeof json === "object" && json !== null && !Array.isArray(json)) {
      const { f, l } = json as { f?: unknown; l?: unknown };
      if (typeof f === "string" || typeof l === "string") {
        first = typeof f === "string" ? f : "";
        last = typeof l === "string" ? l : "";
      }
    }
  } catch {
    // plain text
  }
  return nameOf(cutText(first, NAME_PART_MAX), cutText(last, NAME_PART_MAX));
}

export function nameOf(first: string, last: string): ProfileName {
  return { first, last, name: [first, last].filter((p) => p !== "").join(" ") };
}
