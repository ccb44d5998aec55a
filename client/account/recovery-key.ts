// The recovery key: 20 random bytes written in Crockford's base32, eight groups of four characters.
import { randomBytes } from "../platform/bytes";
import type { Bytes } from "../platform/bytes";

const alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
export const recoveryKeyBytes = 20;
const characters = 32;

/** The display form of 20 bytes: five bits per character, most significant first, groups of four. */
export function formatRecoveryKey(bytes: Uint8Array): string {
  if (bytes.length !== recoveryKeyBytes) throw new RangeError("a recovery key has 20 bytes");
  let text = "";
  let bits = 0;
  let value = 0;
  for (const byte of bytes) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text += alphabet[(value >> bits) & 31];
    }
    value &= (1 << bits) - 1;
  }
  return text.match(/.{4}/g)!.join("-");
}

export function newRecoveryKey(): string {
  const bytes = randomBytes(recoveryKeyBytes);
  try {
    return formatRecoveryKey(bytes);
  } finally {
    bytes.fill(0);
  }
}

/**
 * The 20 bytes of a typed key, read leniently (any case, blanks or dashes anywhere, O for 0 and
 * I or L for 1); null for anything else.
 */
export function readRecoveryKey(typed: string): Bytes | null {
  const cleaned = typed.toUpperCase().replace(/[\s-]/g, "").replace(/O/g, "0").replace(/[IL]/g, "1");
  if (cleaned.length !== characters) return null;
  const out = new Uint8Array(recoveryKeyBytes);
  let bits = 0;
  let value = 0;
  let at = 0;
  for (const character of cleaned) {
    const digit = alphabet.indexOf(character);
    if (digit < 0) return null;
    value = ((value << 5) | digit) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (value >> bits) & 0xff;
    }
  }
  return out;
}
