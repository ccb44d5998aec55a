import { argon2id } from "hash-wasm";
import { utf8 } from "../bytes";
import type { Bytes } from "../bytes";
import { msg } from "../text";

/** Argon2id parameters: passes, memory in KiB, lanes. */
export interface KdfParams {
  t: number;
  m: number;
  p: number;
}

/** What every new passcode is derived with; unlocking uses what was stored with it. */
export const passcodeKdf: KdfParams = { t: 3, m: 65536, p: 1 };
export const passcodeSaltLength = 16;

/** The 32-byte key-encryption key of a passcode. */
export type DerivePasscode = (passcode: string, salt: Uint8Array, kdf: KdfParams) => Promise<Bytes>;

/** Argon2id (version 0x13) of the passcode in NFKC, so that the same text typed another way opens the vault. */
export const derivePasscodeKey: DerivePasscode = async (passcode, salt, kdf) => {
  const key = await argon2id({
    password: utf8(passcode.normalize("NFKC")),
    salt,
    iterations: kdf.t,
    memorySize: kdf.m,
    parallelism: kdf.p,
    hashLength: 32,
    outputType: "binary",
  });
  return new Uint8Array(key);
};

/** At least four decimal digits, or any text of six characters or more. */
export function isValidPasscode(passcode: string): boolean {
  return /^\p{Nd}{4,}$/u.test(passcode) || [...passcode].length >= 6;
}

/** Seconds to wait after `failures` wrong passcodes: none for the first two, then doubling from 30 s up to an hour. */
export function waitAfterFailures(failures: number): number {
  return failures < 3 ? 0 : Math.min(30 * 2 ** (failures - 3), 3600);
}

export class WrongPasscode extends Error {
  override name = "WrongPasscode";
  constructor(
    readonly failures: number,
    readonly waitSeconds: number,
  ) {
    super(msg("The passcode is not correct."));
  }
}

/** An attempt while a wait runs; the screens show the message with `{n}` = `waitSeconds`. */
export class TooSoon extends Error {
  override name = "TooSoon";
  constructor(readonly waitSeconds: number) {
    super(msg("Try again in {n} s."));
  }
}

export class Wiped extends Error {
  override name = "Wiped";
  constructor() {
    super(msg("Too many wrong passcodes. This device was signed out."));
  }
}
