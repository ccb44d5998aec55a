// Byte helpers that work on Chromium 102 (no Uint8Array.fromBase64 there).

/** Bytes backed by a plain ArrayBuffer, the kind WebCrypto and IndexedDB accept. */
export type Bytes = Uint8Array<ArrayBuffer>;

const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8", { fatal: true });

export function utf8(text: string): Bytes {
  return encoder.encode(text);
}

export function fromUtf8(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const padding = 0x3d;
const digit = new Uint8Array(64).map((_, i) => alphabet.charCodeAt(i));
/** Two base64 digits for each 12 bits, in the byte order of a Uint16Array over the output. */
const digitPairs = (() => {
  const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
  return new Uint16Array(4096).map((_, i) => {
    const [first, second] = [digit[i >> 6]!, digit[i & 63]!];
    return littleEndian ? first | (second << 8) : (first << 8) | second;
  });
})();

/** The standard base64 form as ASCII bytes, for callers that put it straight into a byte buffer. */
export function toBase64Ascii(bytes: Uint8Array): Bytes {
  const whole = bytes.length - (bytes.length % 3);
  const out = new Uint8Array(((bytes.length + 2) / 3) << 2);
  // Each 3 input bytes make 4 digits: two entries of the pair table, written 16 bits at a time.
  const pairs = new Uint16Array(out.buffer, 0, (whole / 3) * 2);
  for (let i = 0, o = 0; i < whole; i += 3, o += 2) {
    const group = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    pairs[o] = digitPairs[group >> 12]!;
    pairs[o + 1] = digitPairs[group & 0xfff]!;
  }
  if (whole < bytes.length) {
    const two = bytes.length - whole === 2;
    const group = (bytes[whole]! << 16) | (two ? bytes[whole + 1]! << 8 : 0);
    const o = out.length - 4;
    out[o] = digit[group >> 18]!;
    out[o + 1] = digit[(group >> 12) & 63]!;
    out[o + 2] = two ? digit[(group >> 6) & 63]! : padding;
    out[o + 3] = padding;
  }
  return out;
}

// The device state runs to hundreds of kilobytes: a table and one native ASCII decode beat
// String.fromCharCode and btoa by about three times in Chromium.
export function toBase64(bytes: Uint8Array): string {
  return decoder.decode(toBase64Ascii(bytes));
}

export function fromBase64(text: string): Bytes {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function toBase64Url(bytes: Uint8Array): string {
  return toBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function fromBase64Url(text: string): Bytes {
  const standard = text.replace(/-/g, "+").replace(/_/g, "/");
  return fromBase64(standard + "=".repeat((4 - (standard.length % 4)) % 4));
}

export function concatBytes(...parts: Uint8Array[]): Bytes {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// getRandomValues fills at most 65,536 bytes per call.
const randomFillLimit = 65_536;

export function randomBytes(length: number): Bytes {
  const out = new Uint8Array(length);
  for (let at = 0; at < length; at += randomFillLimit) crypto.getRandomValues(out.subarray(at, at + randomFillLimit));
  return out;
}

/** 32-bit views of two arrays where both start on a 4-byte boundary (the words they have in common), else null. */
function wordViews(a: Uint8Array, b: Uint8Array, length: number): [Int32Array, Int32Array] | null {
  if (a.byteOffset % 4 !== 0 || b.byteOffset % 4 !== 0) return null;
  return [new Int32Array(a.buffer, a.byteOffset, length >> 2), new Int32Array(b.buffer, b.byteOffset, length >> 2)];
}

/**
 * Where two arrays of the same length differ: from the first differing byte to just after the
 * last, or null when they are equal. Compares 32 bits at a time where it can. Not for secrets.
 */
export function differingRange(a: Uint8Array, b: Uint8Array): [start: number, end: number] | null {
  if (a.length !== b.length) throw new RangeError("arrays of different lengths");
  const words = wordViews(a, b, a.length);
  let start = 0;
  if (words) {
    const [x, y] = words;
    while (start < x.length && x[start] === y[start]) start++;
    start <<= 2;
  }
  while (start < a.length && a[start] === b[start]) start++;
  if (start === a.length) return null;
  let end = a.length;
  while (end % 4 !== 0 && a[end - 1] === b[end - 1]) end--;
  if (words && end % 4 === 0) {
    const [x, y] = words;
    let word = end >> 2;
    while (word > 0 && x[word - 1] === y[word - 1]) word--;
    end = word << 2;
  }
  while (a[end - 1] === b[end - 1]) end--;
  return [start, end];
}

/** Whether two arrays hold the same bytes. Not for secrets. */
export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && differingRange(a, b) === null;
}

/** Copies bytes into a plain ArrayBuffer unless they already are in one. */
export function asBytes(bytes: Uint8Array): Bytes {
  return bytes.buffer instanceof ArrayBuffer ? (bytes as Bytes) : new Uint8Array(bytes);
}

/** The 16 bytes of a UUID written in hexadecimal with dashes (a chat's group id). */
export function uuidBytes(uuid: string): Bytes {
  const hex = uuid.replace(/-/g, "");
  if (!/^[0-9a-fA-F]{32}$/.test(hex)) throw new TypeError(`not a UUID: ${uuid}`);
  const out = new Uint8Array(16);
  for (let i = 0; i < 16; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}
