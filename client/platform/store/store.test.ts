import { createDecipheriv, hkdfSync } from "node:crypto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryLocks } from "../testing/memory-locks";
import { LocalCache } from "./cache";
import { KeyValueDb } from "./idb";
import { StoppingFactory } from "../testing/stopping-idb";
import { Keyed } from "./keyed";
import { PersonaView } from "./persona-view";
import { decodeRecord, emptyRecord, encodeRecord } from "./record";
import { Vault, VaultError, cacheDbName, vaultDbName } from "./vault";
import type { VaultMeta } from "./vault";

const channels: BroadcastChannel[] = [];
afterEach(() => {
  for (const channel of channels.splice(0)) channel.close();
});

function hostKey(fill = 7) {
  return () => crypto.subtle.importKey("raw", new Uint8Array(32).fill(fill), "AES-GCM", false, ["encrypt", "decrypt"]);
}

/** AES-256-GCM opened by node:crypto, not by the module under test: `sealed` is ciphertext then tag. */
function openByHand(key: Uint8Array, iv: Uint8Array, sealed: Uint8Array, additionalData: string): Buffer {
  const decipher = createDecipheriv("aes-256-gcm", key, iv);
  decipher.setAAD(Buffer.from(additionalData));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
}

const noCore = () => Promise.reject(new Error("a vault of today's layout needs no device core"));

/** Two windows of one origin: same databases, same locks, each with its own broadcast channel. */
function origin(factory: IDBFactory = new IDBFactory()) {
  const locks = new MemoryLocks();
  const name = `cv-vault-${Math.random()}`;
  const window = (key = hostKey()) => {
    const channel = new BroadcastChannel(name);
    channels.push(channel);
    return new Vault({ factory, locks, hostKey: key, channel, loadCore: noCore });
  };
  return { factory, locks, window };
}

/** The sealed entries of the vault database, by key. */
async function entries(factory: IDBFactory): Promise<Map<string, unknown>> {
  return new Map(await new KeyValueDb(vaultDbName, factory).getPrefixed(""));
}

/** The same as text, to compare what is stored. */
async function storedText(factory: IDBFactory): Promise<Map<string, string>> {
  const text = (value: unknown) => (value instanceof Uint8Array ? Buffer.from(value).toString("hex") : JSON.stringify(value));
  return new Map([...(await entries(factory))].map(([key, value]) => [key, text(value)]));
}

/** The store key, unwrapped by hand from the meta with the host key of `hostKey()`. */
async function storeKeyOf(factory: IDBFactory, userId: string): Promise<Buffer> {
  const meta = (await new KeyValueDb(vaultDbName, factory).get("meta")) as VaultMeta;
  return openByHand(new Uint8Array(32).fill(7), meta.wrapped.subarray(0, 12), meta.wrapped.subarray(12), `corvane vault v1 store-key ${userId}`);
}

const openEntry = (key: Uint8Array, sealed: Uint8Array, label: string) => openByHand(key, sealed.subarray(0, 12), sealed.subarray(12), label);

/** One vault of the origin created in window `a` and opened in window `b`. */
async function twoWindows() {
  const site = origin();
  const a = site.window();
  await a.create("user-a", null);
  const b = site.window();
  await b.open("user-a");
  return { site, a, b };
}

describe("record members and defaults", () => {
  it.each([
    [{}, {}],
    [
      { d: "dev1", l: true, q: 41, aq: 3 },
      { deviceId: "dev1", lastResortUploaded: true, inboxSeq: 41, archiveNext: 3 },
    ],
    [
      { d: 5, l: "yes", q: "41" },
      { deviceId: null, lastResortUploaded: false, inboxSeq: 0 },
    ],
    [
      { h: "/w==", pf: { since: 5 }, mp: { c1: [1] }, dr: { c1: "hi" }, sf: [] },
      { historyKey: new Uint8Array([255]), prefs: { since: 5 }, myPins: { c1: [1] }, drafts: { c1: "hi" }, safety: {} },
    ],
  ])("%j reads as %j, the rest as defaults", (stored, expected) => {
    const record = decodeRecord(stored, () => new Keyed());
    expect(record).toEqual({ ...emptyRecord(), ...expected });
  });

  it("writes the small members under their short names with standard base64", () => {
    const stored = encodeRecord({ ...emptyRecord(new Uint8Array([251, 255])), drafts: { c1: "hi" }, inboxSeq: 2 });
    expect(stored).toEqual({ d: null, l: false, q: 2, aq: 0, sf: {}, dr: { c1: "hi" }, h: "+/8=", pf: {}, mp: {} });
  });
});

describe("vault", () => {
  it("creates, opens again in another window and reads what was written", async () => {
    const site = origin();
    const first = site.window();
    expect(first.status()).toBe("missing");
    await first.create("user-a", new Uint8Array(32).fill(1));
    expect(first.status()).toBe("unlocked");
    await first.update((record) => ({ record: { ...record, deviceId: "dev-1" }, result: null }));

    const second = site.window();
    expect(await second.open("user-a")).toBe("unlocked");
    const record = await second.read();
    expect(record.deviceId).toBe("dev-1");
    expect(record.historyKey).toEqual(new Uint8Array(32).fill(1));
  });

  it("wraps the store key under the host key and seals each entry under the store key with its own place", async () => {
    const site = origin();
    const vault = site.window();
    await vault.create("user-a", new Uint8Array(32).fill(1));
    await vault.update((record) => {
      record.marks.set("c1", { read: 5 });
      return { record: { ...record, deviceId: "dev-1" }, result: null };
    });
    const storeKey = await storeKeyOf(site.factory, "user-a");
    expect(storeKey).toHaveLength(32);
    const stored = await entries(site.factory);
    expect([...stored.keys()].sort()).toEqual(["a/marks/c1", "a/record", "meta"]);
    const record = JSON.parse(openEntry(storeKey, stored.get("a/record") as Uint8Array, "corvane vault v2 a/record user-a").toString()) as unknown;
    expect(record).toMatchObject({ d: "dev-1", h: Buffer.alloc(32, 1).toString("base64") });
    expect(JSON.parse(openEntry(storeKey, stored.get("a/marks/c1") as Uint8Array, "corvane vault v2 a/marks/c1 user-a").toString())).toEqual({
      read: 5,
    });
  });

  it("counts a vault of another user as missing and leaves its data alone", async () => {
    const site = origin();
    await site.window().create("user-a", null);
    const other = site.window();
    expect(await other.open("user-b")).toBe("missing");
    await expect(other.read()).rejects.toThrow(new VaultError("vault: locked"));
    expect(await site.window().open("user-a")).toBe("unlocked");
  });

  it("refuses reads and writes while not unlocked", async () => {
    const vault = origin().window();
    await expect(vault.read()).rejects.toMatchObject({ name: "VaultError", message: "vault: locked" });
    await expect(vault.write(emptyRecord())).rejects.toMatchObject({ message: "vault: locked" });
  });

  it("cannot open a vault whose store key the host key does not unwrap", async () => {
    const site = origin();
    await site.window(hostKey(1)).create("user-a", null);
    await expect(site.window(hostKey(2)).open("user-a")).rejects.toMatchObject({ message: "vault: damaged" });
  });

  it("passes on a host key that cannot be read instead of calling the vault damaged", async () => {
    const site = origin();
    await site.window().create("user-a", null);
    const storeDown = () => Promise.reject(new Error("Timeout was reached"));
    await expect(site.window(storeDown).open("user-a")).rejects.toThrow(new Error("Timeout was reached"));
    expect(await site.window().open("user-a")).toBe("unlocked");
  });

  it("keeps both of two concurrent updates from two windows, of small and of keyed members", async () => {
    const { a, b } = await twoWindows();
    const addDraft = (vault: Vault, chat: string) =>
      vault.update(async (record) => {
        await new Promise((resolve) => setTimeout(resolve, 5));
        record.marks.set(chat, { read: 1 });
        return { record: { ...record, drafts: { ...record.drafts, [chat]: "text" } }, result: chat };
      });
    await Promise.all([addDraft(a, "c1"), addDraft(b, "c2"), addDraft(a, "c3")]);
    const record = await b.read();
    expect(record.drafts).toEqual({ c1: "text", c2: "text", c3: "text" });
    expect([...(await record.marks.all()).keys()]).toEqual(["c1", "c2", "c3"]);
  });

  it("writes only the entries that changed, and reads each keyed entry on its own", async () => {
    const { site, a, b } = await twoWindows();
    await a.update((record) => {
      for (const chat of ["c1", "c2", "c3"]) record.marks.set(chat, { read: 1 });
      record.peerNames.set("u/1", { name: "Ann" });
      return { record, result: null };
    });
    const before = await storedText(site.factory);
    await b.update(async (record) => {
      record.marks.set("c2", { read: 2 });
      record.peerNames.delete("u/1");
      expect(await record.marks.get("c1")).toEqual({ read: 1 });
      expect(await record.marks.get("c9")).toBeUndefined();
      return { record, result: null };
    });
    const after = await storedText(site.factory);
    const changed = [...after.keys()].filter((key) => after.get(key) !== before.get(key));
    expect(changed).toEqual(["a/marks/c2"]);
    expect(after.has("a/peer-names/u%2F1")).toBe(false);
    expect([...before.keys()]).toContain("a/peer-names/u%2F1");
    const read = await a.read();
    expect(Object.fromEntries(await read.marks.all())).toEqual({ c1: { read: 1 }, c2: { read: 2 }, c3: { read: 1 } });
    expect((await read.peerNames.all()).size).toBe(0);
  });

  it("saves device parts with the record in one transaction, and deletes a removed part", async () => {
    const site = origin();
    const vault = site.window();
    await vault.create("user-a", null);
    const group = new Uint8Array([1, 2]);
    await vault.withWriteLock(async () => {
      const { record, device } = await vault.readWithDevice({ groups: [group] });
      expect(device).toBeNull();
      await vault.write({ ...record, inboxSeq: 4 }, [
        { kind: "device", id: new Uint8Array(), part: new Uint8Array([7]) },
        { kind: "group", id: group, part: new Uint8Array([8, 8]) },
      ]);
    });
    const { record, device } = await vault.readWithDevice({ groups: [group, new Uint8Array([3])] });
    expect(record.inboxSeq).toBe(4);
    expect(device).toEqual({
      device: new Uint8Array([7]),
      slots: [
        { kind: "group", id: group, part: new Uint8Array([8, 8]) },
        { kind: "group", id: new Uint8Array([3]), part: null },
      ],
    });
    await vault.write(record, [{ kind: "group", id: group, part: null }]);
    expect([...(await entries(site.factory)).keys()].sort()).toEqual(["a/device", "a/record", "meta"]);
  });

  it("refuses an entry found in another entry's place", async () => {
    const site = origin();
    const vault = site.window();
    await vault.create("user-a", null);
    const [g1, g2] = [new Uint8Array([1]), new Uint8Array([2])];
    await vault.write(await vault.read(), [
      { kind: "device", id: new Uint8Array(), part: new Uint8Array([7]) },
      { kind: "group", id: g1, part: new Uint8Array([1, 1]) },
      { kind: "group", id: g2, part: new Uint8Array([2, 2]) },
    ]);
    await new PersonaView(vault, "p1").update((record) => ({ record: { ...record, deviceId: "anon" }, result: null }));
    const db = new KeyValueDb(vaultDbName, site.factory);
    const stored = await entries(site.factory);
    await db.put([["a/group/02", stored.get("a/group/01")]]);
    await expect(vault.readWithDevice({ groups: [g2] })).rejects.toThrow(new VaultError("vault: damaged"));
    expect((await vault.readWithDevice({ groups: [g1] })).device?.slots[0]?.part).toEqual(new Uint8Array([1, 1]));
    // A profile's record in the account's place.
    await db.put([["a/record", stored.get("p/p1/record")]]);
    await expect(vault.read()).rejects.toThrow(new VaultError("vault: damaged"));
  });

  it("a wipe in one window reaches the other through the broadcast", async () => {
    const { site, a, b } = await twoWindows();
    const seen: string[] = [];
    b.onChange((status) => seen.push(status));
    await a.wipe();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(b.status()).toBe("missing");
    expect(seen).toEqual(["missing"]);
    expect(await site.window().open("user-a")).toBe("missing");
  });

  it("does not lock a vault without a passcode", async () => {
    const vault = origin().window();
    await vault.create("user-a", null);
    vault.lock();
    expect(vault.status()).toBe("unlocked");
  });
});

describe("resealing every entry", () => {
  const newMeta = (meta: VaultMeta): VaultMeta => ({ ...meta, mode: "passcode", wrapped: new Uint8Array(60).fill(1) });

  async function filledVault(factory: IDBFactory) {
    const vault = origin(factory).window();
    await vault.create("user-a", new Uint8Array(32).fill(1));
    await vault.update((record) => {
      record.marks.set("c1", { read: 1 });
      return { record: { ...record, deviceId: "dev-1" }, result: null };
    });
    await vault.write(await vault.read(), [{ kind: "device", id: new Uint8Array(), part: new Uint8Array([7, 7]) }]);
    return vault;
  }

  it("seals every entry under the new store key with the new meta, so the old key opens none", async () => {
    const factory = new IDBFactory();
    const vault = await filledVault(factory);
    const oldKey = await storeKeyOf(factory, "user-a");
    const raw = new Uint8Array(32).fill(9);
    await vault.reseal(newMeta(vault.currentMeta()!), raw);
    const stored = await entries(factory);
    expect((stored.get("meta") as VaultMeta).mode).toBe("passcode");
    const sealed = [...stored].filter(([key]) => key !== "meta");
    expect(sealed.map(([key]) => key).sort()).toEqual(["a/device", "a/marks/c1", "a/record"]);
    for (const [key, value] of sealed) {
      const label = `corvane vault v2 ${key} user-a`;
      expect(() => openEntry(oldKey, value as Uint8Array, label)).toThrow();
      expect(openEntry(Buffer.alloc(32, 9), value as Uint8Array, label).length).toBeGreaterThan(0);
    }
    const { record, device } = await vault.readWithDevice({});
    expect(record.deviceId).toBe("dev-1");
    expect(await record.marks.get("c1")).toEqual({ read: 1 });
    expect(device?.device).toEqual(new Uint8Array([7, 7]));
  });

  it("changes nothing when the write does not complete", async () => {
    const inner = new IDBFactory();
    const stopping = new StoppingFactory(inner);
    const vault = await filledVault(stopping.factory);
    const before = await storedText(inner);
    // Meta and three entries in one transaction: the page stops after two of them.
    stopping.arm(3);
    void vault.reseal(newMeta(vault.currentMeta()!), new Uint8Array(32).fill(9));
    await stopping.stopped;
    expect(await storedText(inner)).toEqual(before);
    expect(await origin(inner).window().open("user-a")).toBe("unlocked");
  });
});

describe("persona view", () => {
  it("reads the account's history key and prefs and writes only its own entries", async () => {
    const site = origin();
    const vault = site.window();
    await vault.create("user-a", new Uint8Array([9, 9]));
    await vault.update((record) => ({ record: { ...record, prefs: { since: 5 }, deviceId: "main-dev" }, result: null }));
    const view = new PersonaView(vault, "p1");
    const seen = await view.read();
    expect(seen).toMatchObject({ deviceId: null, historyKey: new Uint8Array([9, 9]), prefs: { since: 5 } });
    await view.update((record) => {
      record.marks.set("c1", { read: 3 });
      record.peerNames.set("u", { name: "not kept" });
      return { record: { ...record, deviceId: "anon-dev", historyKey: null, prefs: { since: 0 } }, result: null };
    });
    const main = await vault.read();
    expect(main).toMatchObject({ deviceId: "main-dev", historyKey: new Uint8Array([9, 9]), prefs: { since: 5 } });
    expect((await main.marks.all()).size).toBe(0);
    expect((await view.read()).deviceId).toBe("anon-dev");
    expect(await (await view.read()).marks.get("c1")).toEqual({ read: 3 });
    expect([...(await entries(site.factory)).keys()].sort()).toEqual(["a/record", "meta", "p/p1/marks/c1", "p/p1/record"]);
  });
});

describe("cache", () => {
  const historyKey = new Uint8Array(32).fill(3);

  it("keeps the last 50 entries of a chat", async () => {
    const cache = new LocalCache(new IDBFactory());
    await cache.writeChat(
      historyKey,
      "c1",
      Array.from({ length: 80 }, (_, i) => ({ i })),
    );
    const stored = (await cache.readChat(historyKey, "c1")) as { i: number }[];
    expect(stored).toHaveLength(50);
    expect(stored[0]).toEqual({ i: 30 });
  });

  it("seals each entry under the HKDF-SHA-256 key of the history key, bound to the entry's key", async () => {
    const factory = new IDBFactory();
    await new LocalCache(factory).writeChat(historyKey, "c1", [{ text: "hello" }]);
    const value = (await new KeyValueDb(cacheDbName, factory).get("chat:c1")) as { iv: Uint8Array; ct: Uint8Array };
    const key = new Uint8Array(hkdfSync("sha256", historyKey, new Uint8Array(32), "nalvek device cache v1", 32));
    expect(JSON.parse(openByHand(key, value.iv, value.ct, "chat:c1").toString())).toEqual([{ text: "hello" }]);
  });

  it("reads null for an entry copied under another key or read with another history key", async () => {
    const factory = new IDBFactory();
    const cache = new LocalCache(factory);
    await cache.writeList(historyKey, [{ id: "c1" }]);
    expect(await cache.readList(historyKey)).toEqual([{ id: "c1" }]);
    expect(await cache.readList(new Uint8Array(32).fill(4))).toBeNull();

    const raw = await new Promise<IDBDatabase>((resolve) => {
      const request = factory.open("nalvek-cache", 1);
      request.onsuccess = () => resolve(request.result);
    });
    const value = await new Promise((resolve) => {
      const get = raw.transaction("records").objectStore("records").get("list");
      get.onsuccess = () => resolve(get.result);
    });
    await new Promise((resolve) => {
      const tx = raw.transaction("records", "readwrite");
      tx.objectStore("records").put(value, "chat:c1");
      tx.oncomplete = resolve;
    });
    raw.close();
    expect(await cache.readChat(historyKey, "c1")).toBeNull();
    expect(await cache.readChats(historyKey, ["c1"])).toEqual([null]);
  });

  it("drops a chat and is emptied by clear and by creating a vault", async () => {
    const site = origin();
    const cache = new LocalCache(site.factory);
    await cache.writeChat(historyKey, "c1", [1]);
    await cache.writeChat(historyKey, "c2", [2]);
    await cache.dropChat(historyKey, "c1");
    expect(await cache.readChat(historyKey, "c1")).toBeNull();
    expect(await cache.readChat(historyKey, "c2")).toEqual([2]);
    expect(await cache.readChats(historyKey, ["c1", "c2", "c3"])).toEqual([null, [2], null]);
    await site.window().create("user-a", null);
    expect(await cache.readChat(historyKey, "c2")).toBeNull();
    await cache.writeList(historyKey, []);
    await cache.clear();
    expect(await cache.readList(historyKey)).toBeNull();
  });
});
