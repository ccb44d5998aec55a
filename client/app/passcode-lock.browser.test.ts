import { afterEach, describe, expect, it } from "vitest";
import { KeyValueDb } from "../platform/store/idb";
import { cacheDbName, vaultDbName } from "../platform/store/vault";
import type { LockStage } from "./testing/lock-stage";
import { stageLock } from "./testing/lock-stage";

// The lock screen's model over vaults of the browser's own storage and the Argon2id worker.

let stage: LockStage | null = null;
afterEach(() => {
  stage?.close();
  stage = null;
});

describe("wrong passcodes on the lock screen", () => {
  it("with erasing on, the tenth in a row erases the vault and the cache everywhere and signs out", async () => {
    const staged = (stage = await stageLock("user-lock-erase", "246810"));
    const { clock, setter, locked, signOuts } = staged;
    await setter.setOptions({ wipeAfterFailures: true });
    const cache = new KeyValueDb(cacheDbName, indexedDB);
    await cache.put([["chats", new Uint8Array([1, 2, 3])]]);
    const lock = staged.openLockScreen();
    try {
      for (let attempt = 1; attempt <= 10; attempt++) {
        // Each wait is over before the next attempt.
        await expect.poll(() => lock.wait.value, { timeout: 3_000 }).toBe(0);
        expect(await lock.unlock("wrong-one")).toBe(false);
        if (attempt < 10) expect(lock.error.value?.text).toBe("The passcode is not correct.");
        clock.now += 3_600_000;
      }
    } finally {
      lock.stop();
    }
    expect(signOuts).toEqual(["passcode"]);
    expect(locked.status()).toBe("missing");
    // The other window hears of it through the broadcast.
    await expect.poll(() => setter.status()).toBe("missing");
    expect(await new KeyValueDb(vaultDbName, indexedDB).get("meta")).toBeUndefined();
    expect(await cache.get("chats")).toBeUndefined();
  });
});
