// The lock screen's model: the passcode typed, the wait after wrong ones, and what each failure says.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import { TooSoon, Wiped, WrongPasscode } from "../platform/store/passcode";
import type { Vault } from "../platform/store/vault";
import { somethingWrong } from "./settings-reads";

const waitRefreshMs = 1_000;

export interface LockScreen {
  /** Seconds before the next attempt; read again every second while above 0. */
  readonly wait: ReadonlySignal<number>;
  readonly working: ReadonlySignal<boolean>;
  /** The last failure's text; for a refused attempt the countdown alone. */
  readonly error: ReadonlySignal<{ text: string; tooSoon: boolean } | null>;
  /** True when the vault opened; the app goes on with its start-up by itself. */
  unlock(passcode: string): Promise<boolean>;
  /** "Forgot passcode? Log out": the sign-out erases this device's data. */
  forgot(): void;
  stop(): void;
}

export interface LockScreenSetting {
  vault: Pick<Vault, "unlock" | "waitSeconds">;
  signOut: (reason: string) => Promise<void>;
  now: () => number;
}

export function openLockScreen(setting: LockScreenSetting): LockScreen {
  const { vault, now } = setting;
  const wait = signal(0);
  const working = signal(false);
  const error = signal<{ text: string; tooSoon: boolean } | null>(null);
  let timer: ReturnType<typeof setInterval> | null = null;

  const readWait = () => {
    wait.value = vault.waitSeconds(now());
    if (wait.value > 0 && timer === null) timer = setInterval(readWait, waitRefreshMs);
    else if (wait.value === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  readWait();

  return {
    wait,
    working,
    error,
    async unlock(passcode) {
      if (working.value || wait.value > 0) return false;
      working.value = true;
      try {
        await vault.unlock(passcode);
        error.value = null;
        return true;
      } catch (failure) {
        if (failure instanceof Wiped) {
          void setting.signOut("passcode");
          return false;
        }
        if (failure instanceof WrongPasscode) error.value = { text: failure.message, tooSoon: false };
        else if (failure instanceof TooSoon) error.value = { text: failure.message, tooSoon: true };
        else error.value = { text: somethingWrong, tooSoon: false };
        readWait();
        return false;
      } finally {
        working.value = false;
      }
    },
    forgot: () => void setting.signOut("passcode"),
    stop() {
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
  };
}
