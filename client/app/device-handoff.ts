// "Approve on another device" of the unlock form: this device's key request, watched every 2
// seconds and on "cv-check-logins" until another device of the account has answered, both
// screens show the same code, the user has said so here, and the sealed key has arrived.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import type { HandoffSetting, KeyRequest } from "../account/key-request";
import { startKeyRequest, watchKeyRequest, withdrawKeyRequest } from "../account/key-request";

export const keyWatchMs = 2_000;

export interface DeviceHandoffSetting extends HandoffSetting {
  userId: string;
  /** Where "cv-check-logins" arrives (the page's window). */
  events: EventTarget;
}

export interface DeviceHandoff {
  /** The six-digit code once another device answered. */
  readonly code: ReadonlySignal<string | null>;
  /** The user said the codes match; the key is awaited. */
  readonly confirmed: ReadonlySignal<boolean>;
  /** Asking the other devices failed: "Could not ask your other devices. Try another way." */
  readonly failed: ReadonlySignal<boolean>;
  /** When the request went out (for the "No answer yet?" note and a fresh start). */
  readonly startedAt: number;
  /** "Yes, same code". */
  sameCode(): void;
  /** Stops watching and withdraws the request. */
  stop(): Promise<void>;
  /** Stops watching only: the request is gone already (the key came another way). */
  end(): void;
}

/** Starts a key request and watches it; `obtained` hears once the history key is in the vault. */
export function startDeviceHandoff(setting: DeviceHandoffSetting, obtained: () => void): DeviceHandoff {
  const code = signal<string | null>(null);
  const confirmed = signal(false);
  const failed = signal(false);
  let request: KeyRequest | null = null;
  let stopped = false;
  let watching = false;
  let timer: ReturnType<typeof setInterval> | null = null;

  const end = () => {
    stopped = true;
    if (timer !== null) clearInterval(timer);
    setting.events.removeEventListener("cv-check-logins", watch);
  };
  async function watch(): Promise<void> {
    if (!request || watching || stopped) return;
    watching = true;
    try {
      const done = await watchKeyRequest(setting, request, setting.userId);
      if (stopped) return;
      code.value = request.code;
      if (done) {
        end();
        obtained();
      }
    } catch {
      // the next look tries again
    } finally {
      watching = false;
    }
  }

  void startKeyRequest(setting).then(
    (started) => {
      if (stopped) return;
      request = started;
      timer = setInterval(() => void watch(), keyWatchMs);
      setting.events.addEventListener("cv-check-logins", watch);
    },
    () => void (failed.value = !stopped),
  );

  return {
    code,
    confirmed,
    failed,
    startedAt: Date.now(),
    sameCode() {
      if (!request || code.peek() === null) return;
      request.confirmed = true;
      confirmed.value = true;
      void watch();
    },
    stop() {
      const wasOpen = !stopped;
      end();
      return wasOpen ? withdrawKeyRequest(setting) : Promise.resolve();
    },
    end,
  };
}
