// "Passcode lock" of the settings: whether a passcode is set, setting or changing it, turning it
// off, locking now, and the auto-lock and erase choices kept in the vault.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import { isValidPasscode } from "../platform/store/passcode";
import type { Vault } from "../platform/store/vault";
import { msg } from "../platform/text";
import { somethingWrong } from "./settings-reads";

/** The "Auto-lock" choices: idle seconds, 0 for when the window hides. */
export const autoLockChoices: readonly { seconds: number; label: string }[] = [
  { seconds: 60, label: msg("1 min") },
  { seconds: 300, label: msg("5 min") },
  { seconds: 3600, label: msg("1 hour") },
  { seconds: 18000, label: msg("5 hours") },
  { seconds: 0, label: msg("When hidden") },
];

const invalidPasscode = msg("Use at least 4 digits, or 6 or more characters.");
const notMatching = msg("The two passcodes don’t match.");

export interface PasscodeSettings {
  readonly on: ReadonlySignal<boolean>;
  readonly autoLock: ReadonlySignal<number>;
  readonly wipeAfterFailures: ReadonlySignal<boolean>;
  /** Reads the state from the vault (when the section opens). */
  load(): void;
  /** Sets or changes the passcode; the error text, or null once saved. */
  setPasscode(passcode: string, again: string): Promise<string | null>;
  removePasscode(): Promise<string | null>;
  lockNow(): void;
  setAutoLock(seconds: number): Promise<string | null>;
  setWipeAfterFailures(on: boolean): Promise<string | null>;
}

type LockVault = Pick<Vault, "hasPasscode" | "autoLock" | "wipeAfterFailures" | "setPasscode" | "removePasscode" | "lock" | "setOptions">;

export function createPasscodeSettings(vault: () => LockVault): PasscodeSettings {
  const on = signal(false);
  const autoLock = signal(3600);
  const wipeAfterFailures = signal(false);
  const load = () => {
    const v = vault();
    on.value = v.hasPasscode();
    autoLock.value = v.autoLock();
    wipeAfterFailures.value = v.wipeAfterFailures();
  };
  const change = async (work: () => Promise<void>): Promise<string | null> => {
    try {
      await work();
      return null;
    } catch {
      return somethingWrong;
    } finally {
      load();
    }
  };
  return {
    on,
    autoLock,
    wipeAfterFailures,
    load,
    setPasscode(passcode, again) {
      if (!isValidPasscode(passcode)) return Promise.resolve(invalidPasscode);
      if (passcode !== again) return Promise.resolve(notMatching);
      return change(() => vault().setPasscode(passcode));
    },
    removePasscode: () => change(() => vault().removePasscode()),
    lockNow: () => vault().lock(),
    setAutoLock: (seconds) => change(() => vault().setOptions({ autoLock: seconds })),
    setWipeAfterFailures: (erase) => change(() => vault().setOptions({ wipeAfterFailures: erase })),
  };
}
