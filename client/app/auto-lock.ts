// Locks a passcode-protected vault after the chosen idle time, or when the window hides with
// "When hidden" chosen.
import type { Vault } from "../platform/store/vault";

export const autoLockCheckMs = 10_000;
const inputs = ["pointerdown", "keydown", "wheel", "touchstart"] as const;

export interface AutoLockSetting {
  vault: Pick<Vault, "hasPasscode" | "status" | "autoLock" | "lock">;
  /** Where the input and visibility events arrive (the page's window). */
  events: EventTarget;
  isVisible: () => boolean;
  now: () => number;
}

/** Watches from now on; returns the stop. */
export function startAutoLock(setting: AutoLockSetting): () => void {
  const { vault, events, now } = setting;
  let lastInput = now();
  const noteInput = () => void (lastInput = now());
  const check = () => {
    if (!vault.hasPasscode() || vault.status() !== "unlocked") return;
    const idleSeconds = vault.autoLock();
    if (idleSeconds === 0 ? !setting.isVisible() : now() - lastInput > idleSeconds * 1000) vault.lock();
  };
  for (const type of inputs) events.addEventListener(type, noteInput, { passive: true });
  events.addEventListener("visibilitychange", check);
  const timer = setInterval(check, autoLockCheckMs);
  return () => {
    clearInterval(timer);
    for (const type of inputs) events.removeEventListener(type, noteInput);
    events.removeEventListener("visibilitychange", check);
  };
}
