import { createHash, randomInt } from "node:crypto";
import { Secret, TOTP } from "otpauth";

const ISSUER = "Nalvek";
/** RFC 6238 defaults: SHA-1, six digits, 30-second steps; one step either side is accepted. */
const WINDOW = 1;
const BACKUP_CODES = 10;
const BACKUP_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789";

export function newTotpSecret(): string {
  return new Secret({ size: 20 }).base32;
}

export function totpUri(secret: string, username: string): string {
  return new TOTP({ issuer: ISSUER, label: username, secret }).toString();
}

/** The time step of a code valid now and newer than `lastCounter`, or null. */
export function totpStep(secret: string, code: string, lastCounter: number, now: number): number | null {
  const delta = TOTP.validate({ token: code, secret: Secret.fromBase32(secret), timestamp: now, window: WINDOW, afterCounter: lastCounter });
  return delta === null ? null : TOTP.counter({ timestamp: now }) + delta;
}

/** Ten backup codes written "xxxxx-xxxxx". */
export function newBackupCodes(): string[] {
  const half = () => Array.from({ length: 5 }, () => BACKUP_ALPHABET[randomInt(BACKUP_ALPHABET.length)]).join("");
  return Array.from({ length: BACKUP_CODES }, () => `${half()}-${half()}`);
}

/** The stored form of a backup code as typed: case, blanks and dashes do not matter. */
export function backupCodeHash(accountId: string, typed: string): string {
  const clean = typed.toLowerCase().replace(/[\s-]/g, "");
  return createHash("sha256").update(`${accountId}:${clean}`, "utf8").digest("hex");
}
