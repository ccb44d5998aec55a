import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { autoLockCheckMs, startAutoLock } from "./auto-lock";

beforeEach(() => void vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => void vi.useRealTimers());

function watched(autoLock: number, passcode = true) {
  const events = new EventTarget();
  const page = { visible: true };
  const vault = {
    locks: 0,
    hasPasscode: () => passcode,
    status: () => "unlocked" as const,
    autoLock: () => autoLock,
    lock: () => void vault.locks++,
  };
  const stop = startAutoLock({ vault, events, isVisible: () => page.visible, now: () => Date.now() });
  const hide = () => {
    page.visible = false;
    events.dispatchEvent(new Event("visibilitychange"));
  };
  return { events, vault, stop, hide };
}

describe("the automatic lock", () => {
  it("locks after the idle time at the next check, and input starts the idle time again", () => {
    const { events, vault } = watched(60);
    vi.advanceTimersByTime(50_000);
    events.dispatchEvent(new Event("keydown"));
    vi.advanceTimersByTime(60_000);
    expect(vault.locks).toBe(0);
    vi.advanceTimersByTime(autoLockCheckMs);
    expect(vault.locks).toBe(1);
  });

  it("with “When hidden” locks when the window hides, not after idle time", () => {
    const { vault, hide } = watched(0);
    vi.advanceTimersByTime(5 * 3_600_000);
    expect(vault.locks).toBe(0);
    hide();
    expect(vault.locks).toBe(1);
  });

  it("hiding the window does not lock before the idle time", () => {
    const { vault, hide } = watched(300);
    hide();
    expect(vault.locks).toBe(0);
  });

  it("does nothing without a passcode or once stopped", () => {
    const without = watched(60, false);
    vi.advanceTimersByTime(3_600_000);
    expect(without.vault.locks).toBe(0);
    const stopped = watched(0);
    stopped.stop();
    stopped.hide();
    vi.advanceTimersByTime(3_600_000);
    expect(stopped.vault.locks).toBe(0);
  });
});
