import { describe, expect, it, afterEach, vi } from "vitest";
import { pageLocks } from "../locks";
import { deriveInWorker } from "./derive-in-worker";
import { TooSoon } from "./passcode";
import type { DerivePasscode } from "./passcode";
import { Vault } from "./vault";

// The passcode lock in Chromium: real IndexedDB, Web Locks, BroadcastChannel and the Argon2id
// worker, two vaults standing for two windows of the client.

const channels: BroadcastChannel[] = [];
afterEach(() => {
  for (const channel of channels.splice(0)) channel.close();
});

const hostKey = () => crypto.subtle.importKey("raw", new Uint8Array(32).fill(5), "AES-GCM", false, ["encrypt", "decrypt"]);

function site() {
  const clock = { now: Date.now() };
  let derivations = 0;
  const derive: DerivePasscode = (...args) => {
    derivations++;
    return deriveInWorker(...args);
  };
  const window = () => {
    const channel = new BroadcastChannel("cv-vault");
    channels.push(channel);
    return new Vault({
      factory: indexedDB,
      locks: pageLocks(),
      hostKey,
      channel,
      loadCore: () => Promise.resolve(),
      derivePasscode: derive,
      now: () => clock.now,
    });
  };
  return { clock, window, derivations: () => derivations };
}

async function twoWindows(userId: string) {
  const origin = site();
  const first = origin.window();
  await first.create(userId, new Uint8Array(32).fill(1));
  await first.update((record) => ({ record: { ...record, deviceId: "dev-1" }, result: null }));
  const second = origin.window();
  expect(await second.open(userId)).toBe("unlocked");
  return { origin, first, second };
}

describe("the passcode lock across windows", () => {
  it("setting the passcode in one window locks the other and keeps the first open", async () => {
    const { first, second } = await twoWindows("user-lock-1");
    const locked = new Promise((resolve) => second.onChange(resolve));
    await first.setPasscode("246810");
    expect(await locked).toBe("locked");
    expect(first.status()).toBe("unlocked");
    expect((await first.read()).deviceId).toBe("dev-1");
    await second.unlock("246810");
    expect((await second.read()).deviceId).toBe("dev-1");
  });

  it("removing it keeps the auto-lock choice and turns erasing off", async () => {
    const { origin, first } = await twoWindows("user-lock-2");
    await first.setPasscode("246810");
    await first.setOptions({ autoLock: 300, wipeAfterFailures: true });
    await first.removePasscode();
    const next = origin.window();
    expect(await next.open("user-lock-2")).toBe("unlocked");
    expect([next.hasPasscode(), next.autoLock(), next.wipeAfterFailures()]).toEqual([false, 300, false]);
  });

  it.each([["locked"], ["unlocked"]])("turning it off reaches another window that is %s: it opens and locks no more", async (state) => {
    const { first, second } = await twoWindows(`user-lock-off-${state}`);
    await first.setPasscode("246810");
    await vi.waitFor(() => expect(second.status()).toBe("locked"));
    if (state === "unlocked") await second.unlock("246810");
    await first.removePasscode();
    await vi.waitFor(() => expect([second.status(), second.hasPasscode()]).toEqual(["unlocked", false]));
    expect((await second.read()).deviceId).toBe("dev-1");
    second.lock();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect([first.status(), second.status()]).toEqual(["unlocked", "unlocked"]);
  });

  it("the auto-lock and erase choices made in one window hold in the others", async () => {
    const { first, second } = await twoWindows("user-lock-options");
    await first.setPasscode("246810");
    await vi.waitFor(() => expect(second.status()).toBe("locked"));
    await second.unlock("246810");
    await first.setOptions({ autoLock: 0, wipeAfterFailures: true });
    await vi.waitFor(() => expect([second.autoLock(), second.wipeAfterFailures()]).toEqual([0, true]));
  });

  it("a running wait refuses without deriving and leaves the count", async () => {
    const { origin, first } = await twoWindows("user-lock-3");
    await first.setPasscode("246810");
    first.lock();
    for (let i = 0; i < 3; i++) await first.unlock("wrong-one").catch(() => undefined);
    const derived = origin.derivations();
    origin.clock.now += 5_000;
    await expect(first.unlock("246810")).rejects.toBeInstanceOf(TooSoon);
    expect(origin.derivations()).toBe(derived);
    const restarted = origin.window();
    await restarted.open("user-lock-3");
    expect(restarted.currentMeta()?.failures).toBe(3);
    expect(restarted.waitSeconds(origin.clock.now)).toBe(25);
  });
});
