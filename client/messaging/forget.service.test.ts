import { IDBDatabase, IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import { randomBytes, sameBytes } from "../platform/bytes";
import type { Page } from "./testing/devices";
import { Computer, startPage } from "./testing/devices";
import { settle, useDevService } from "./testing/service-fixture";

const fixture = useDevService();

interface Found {
  path: string;
  value: unknown;
}

/**
 * Everything reachable from `root` through properties, array, map and set entries, and the values
 * of settled promises. Closures are opaque to this walk, so the engine must not hide data in them.
 */
async function reachable(root: unknown): Promise<Found[]> {
  const seen = new Set<unknown>();
  const found: Found[] = [];
  const queue: Found[] = [{ path: "engine", value: root }];
  const pending = Symbol("pending");
  while (queue.length > 0) {
    const { path, value } = queue.shift()!;
    if (value === null || (typeof value !== "object" && typeof value !== "string")) continue;
    if (seen.has(value)) continue;
    seen.add(value);
    found.push({ path, value });
    if (typeof value === "string" || ArrayBuffer.isView(value)) continue;
    // The browser's database holds only sealed bytes; walking its internals proves nothing.
    if (value instanceof IDBFactory || value instanceof IDBDatabase) continue;
    if (value instanceof Promise) {
      const settled = await Promise.race([value.catch(() => undefined), new Promise((done) => setTimeout(() => done(pending), 5))]);
      if (settled !== pending) queue.push({ path: `${path}.then`, value: settled });
      continue;
    }
    if (value instanceof Map) {
      for (const [k, v] of value) queue.push({ path: `${path}.key`, value: k }, { path: `${path}[${String(k)}]`, value: v });
      continue;
    }
    if (value instanceof Set) {
      for (const v of value) queue.push({ path: `${path}.item`, value: v });
      continue;
    }
    for (const key of Reflect.ownKeys(value)) {
      let member: unknown;
      try {
        member = (value as Record<string | symbol, unknown>)[key];
      } catch {
        continue;
      }
      queue.push({ path: `${path}.${String(key)}`, value: member });
    }
  }
  return found;
}

async function lock(page: Page): Promise<void> {
  await page.vault.reseal({ ...page.vault.currentMeta()!, mode: "passcode" }, randomBytes(32));
  page.vault.lock();
}

describe("the vault leaving the unlocked state", () => {
  it.each([
    ["locked", lock],
    ["missing", (page: Page) => page.vault.wipe()],
  ])(
    "(%s) leaves no history key, key or decrypted entry, name or photo reachable from the engine",
    async (status, leave) => {
      const run = process.pid;
      const [aliceLogin, bobLogin] = await Promise.all([fixture.dev.account(`fa${status[0]}_${run}`), fixture.dev.account(`fb${status[0]}_${run}`)]);
      await fixture.dev.connect(aliceLogin, bobLogin);
      const bobKey = randomBytes(32);
      const alice = await startPage(fixture.service, new Computer(aliceLogin, randomBytes(32)));
      const bob = await startPage(fixture.service, new Computer(bobLogin, bobKey));
      const secret = "the spare key is under the third flowerpot";
      await alice.engine.ownProfile.setName(alice.userId, "Zephyrine", "Quillfeather");
      await bob.engine.ownProfile.setName(bob.userId, "Barnabus", "Thistlewood");

      const opened = await alice.engine.directory.openDirectChat(bob.userId);
      await alice.engine.runtime.settled();
      await settle([alice, bob]);
      await alice.engine.sender.sendText(await alice.engine.directory.getChat(opened.id), secret);
      await alice.engine.receipts.shareProfileWith(await alice.engine.directory.getChat(opened.id));
      await bob.engine.receipts.shareProfileEverywhere();
      await settle([alice, bob]);

      // Bob's page holds decrypted copies everywhere it can: cache, search, profiles, own keys.
      const chat = await bob.engine.directory.getChat(opened.id);
      expect((await bob.engine.archive.fetchArchivePage(chat.id)).entries.map((e) => e.text)).toEqual([secret]);
      expect((await bob.engine.cache.cachedChat(chat.id))?.map((e) => e.text)).toContain(secret);
      expect((await bob.engine.search.searchMessages([chat.id], "flowerpot")).map((m) => m.text)).toEqual([secret]);
      await bob.engine.profiles.resolveProfile(alice.userId);
      await expect.poll(async () => (await bob.engine.profiles.resolveProfile(alice.userId)).name).toBe("Zephyrine Quillfeather");
      const profileKeys = [
        ...Object.values(((await (await bob.vault.read()).profileKeys.get(alice.userId)) ?? {}) as Record<string, unknown>),
        ...Object.values((await bob.engine.ownProfile.readOwnProfile(bob.userId)).keys),
      ].filter((k) => typeof k === "string");
      expect(profileKeys).toHaveLength(2);
      await bob.engine.runtime.settled();

      await leave(bob);
      expect(bob.vault.status()).toBe(status);

      const leaks = (await reachable(bob.engine)).filter(({ value }) => {
        if (typeof value === "string") {
          return ["flowerpot", "Zephyrine", "Thistlewood"].some((word) => value.includes(word)) || profileKeys.includes(value);
        }
        if (value instanceof Uint8Array) return value.length === bobKey.length && sameBytes(value, bobKey);
        return value instanceof CryptoKey || value instanceof Blob;
      });
      expect(leaks.map((l) => l.path)).toEqual([]);
    },
    60_000,
  );
});
