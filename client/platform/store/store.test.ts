import { createDecipheriv, hkdfSync } from "node:crypto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryLocks } from "../testing/memory-locks";
import { LocalCache } from "./cache";
import { KeyValueDb } from "./idb";
import { PersonaView } from "./persona-view";
import { decodeRecord, emptyRecord, encodeRecord } from "./record";
import type { VaultRecord } from "./record";
import { RecordText } from "./record-text";
import { Vault, VaultError, cacheDbName, vaultDbName } from "./vault";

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

/** Two windows of one origin: same databases, same locks, each with its own broadcast channel. */
function origin() {
  const factory = new IDBFactory();
  const locks = new MemoryLocks();
  const name = `cv-vault-${Math.random()}`;
  const window = (key = hostKey()) => {
    const channel = new BroadcastChannel(name);
    channels.push(channel);
    return new Vault({ factory, locks, hostKey: key, channel });
  };
  return { factory, locks, window };
}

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
  it("reads an empty stored object as all defaults, without chatPeers", () => {
    const record = decodeRecord({});
    expect(record).toEqual(emptyRecord());
    expect("chatPeers" in record).toBe(false);
  });

  it.each([
    [{ d: "dev1" }, { deviceId: "dev1" }],
    [{ s: "AAEC" }, { deviceState: new Uint8Array([0, 1, 2]) }],
    [
      { l: true, q: 41 },
      { lastResortUploaded: true, inboxSeq: 41 },
    ],
    [
      { l: "yes", q: "41" },
      { lastResortUploaded: false, inboxSeq: 0 },
    ],
    [{ h: "/w==" }, { historyKey: new Uint8Array([255]) }],
    [{ cp: {} }, { chatPeers: {} }],
    [{ an: { p1: { d: "x", h: "AA==" } } }, { personas: { p1: { ...decodeRecord({}), ...{ deviceId: "x" } } } }],
  ])("%j reads as %j", (stored, expected) => {
    const record = decodeRecord(stored) as unknown as Record<string, unknown>;
    for (const [field, value] of Object.entries(expected)) {
      if (field === "personas") {
        const persona = (record["personas"] as Record<string, Record<string, unknown>>)["p1"]!;
        expect(persona["deviceId"]).toBe("x");
        expect("historyKey" in persona).toBe(false);
      } else expect(record[field]).toEqual(value);
    }
  });

  it("writes the short member names with standard base64 and reads them back unchanged", () => {
    const record: VaultRecord = {
      ...emptyRecord(new Uint8Array([251, 255])),
      deviceState: new Uint8Array([1, 2, 3]),
      drafts: { c1: "hi" },
      chatPeers: { c1: ["u2"] },
      personas: { p1: { ...emptyRecord(), deviceId: "d2" } },
    };
    const stored = encodeRecord(record);
    expect(Object.keys(stored).sort()).toEqual(["an", "cp", "d", "dr", "h", "l", "m", "mp", "p", "pa", "pf", "pn", "ps", "q", "s", "sf"]);
    expect(stored["h"]).toBe("+/8=");
    expect(Object.keys((stored["an"] as Record<string, object>)["p1"]!).sort()).toEqual(["d", "dr", "l", "m", "p", "pa", "ps", "q", "s", "sf"]);
    const again = decodeRecord(JSON.parse(JSON.stringify(stored)));
    expect(again.deviceState).toEqual(record.deviceState);
    expect(again.chatPeers).toEqual({ c1: ["u2"] });
    expect(again.personas["p1"]!.deviceId).toBe("d2");
  });
});

describe("record text", () => {
  const mark = "~state:test:";
  const plainJson = (record: VaultRecord) => new TextEncoder().encode(JSON.stringify(encodeRecord(record)));
  const state = (length: number, seed: number) => new Uint8Array(length).map((_, i) => (i * 31 + seed) & 0xff);
  const record = (drafts: Record<string, unknown>, main = state(3001, 1)): VaultRecord => ({
    ...emptyRecord(new Uint8Array(32).fill(5)),
    deviceState: main,
    drafts,
    personas: { p1: { ...emptyRecord(), deviceState: state(200, 2) }, p2: { ...emptyRecord(), deviceState: null } },
  });

  it.each([
    ["plain drafts", { c1: "hi" }],
    ["quotes, escapes and other scripts", { c1: 'say "hi"\n\u0000 ✓ 𝄞', c2: ["~state:", '"~state:test:0~'] }],
    ["a member holding a stand-in's text", { c1: "~state:test:0~", "~state:test:1~": 1 }],
  ])("writes %s byte for byte as the plain JSON, and reads it back the same", (_, drafts) => {
    const text = new RecordText(mark);
    const written = record(drafts);
    const json = text.toJson(written);
    expect(json.bytes).toEqual(plainJson(written));
    const plainRead = decodeRecord(JSON.parse(JSON.stringify(encodeRecord(written))));
    expect(text.fromJson(json.bytes)).toEqual(plainRead);
    expect(json.readBack()).toEqual(plainRead);
  });

  it("reads a state that another writer put there instead of the one it remembers, and hands out copies", () => {
    const text = new RecordText(mark);
    text.toJson(record({}));
    const elsewhere = record({}, state(3001, 9));
    const read = text.fromJson(plainJson(elsewhere));
    expect(read.deviceState).toEqual(elsewhere.deviceState);
    expect(read.personas["p1"]!.deviceState).toEqual(state(200, 2));
    read.deviceState!.fill(0);
    expect(text.fromJson(plainJson(elsewhere)).deviceState).toEqual(elsewhere.deviceState);
  });

  it("writes each state changed from the one before as the plain JSON would, wherever the change is", () => {
    const text = new RecordText(mark);
    let main = state(3001, 1);
    for (const change of [[0], [3000], [1500, 1501], [2, 2999], [], [7]]) {
      main = main.slice();
      for (const at of change) main[at]! ^= 0xff;
      const written = record({}, main);
      expect(text.toJson(written).bytes).toEqual(plainJson(written));
    }
    const longer = record({}, state(3002, 1));
    expect(text.toJson(longer).bytes).toEqual(plainJson(longer));
  });

  it("keeps what it remembers apart from the record it was given", () => {
    const text = new RecordText(mark);
    const written = record({});
    const json = text.toJson(written);
    written.deviceState!.fill(0);
    expect(text.fromJson(json.bytes).deviceState).toEqual(state(3001, 1));
    const first = json.readBack();
    first.deviceState!.fill(0);
    first.drafts["c9"] = "changed";
    expect(json.readBack()).toMatchObject({ deviceState: state(3001, 1), drafts: {} });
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

  it("wraps the store key under the host key and seals the record under the store key, each with its label", async () => {
    const site = origin();
    const vault = site.window();
    await vault.create("user-a", new Uint8Array(32).fill(1));
    await vault.update((record) => ({ record: { ...record, deviceId: "dev-1" }, result: null }));
    const stored = new KeyValueDb(vaultDbName, site.factory);
    const meta = (await stored.get("meta")) as { wrapped: Uint8Array };
    const data = (await stored.get("data")) as Uint8Array;
    const hostKey = new Uint8Array(32).fill(7);
    const storeKey = openByHand(hostKey, meta.wrapped.subarray(0, 12), meta.wrapped.subarray(12), "corvane vault v1 store-key user-a");
    expect(storeKey).toHaveLength(32);
    const record = JSON.parse(openByHand(storeKey, data.subarray(0, 12), data.subarray(12), "corvane vault v1 contents user-a").toString()) as Record<
      string,
      unknown
    >;
    expect(record).toMatchObject({ d: "dev-1", h: Buffer.alloc(32, 1).toString("base64") });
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

  it("keeps both of two concurrent updates from two windows", async () => {
    const { a, b } = await twoWindows();
    const addDraft = (vault: Vault, chat: string) =>
      vault.update(async (record) => {
        await new Promise((resolve) => setTimeout(resolve, 5));
        return { record: { ...record, drafts: { ...record.drafts, [chat]: "text" } }, result: chat };
      });
    await Promise.all([addDraft(a, "c1"), addDraft(b, "c2")]);
    expect((await a.read()).drafts).toEqual({ c1: "text", c2: "text" });
  });

  it("reads what another window wrote after its own last write, and hands out a fresh record each time", async () => {
    const { a, b } = await twoWindows();
    await a.write({ ...emptyRecord(), deviceState: new Uint8Array([1, 2, 3]), drafts: { c1: "a" } });
    const mine = await a.read();
    mine.drafts["c1"] = "changed in memory";
    expect((await a.read()).drafts).toEqual({ c1: "a" });
    await b.write({ ...(await b.read()), deviceState: new Uint8Array([4, 5]), drafts: { c2: "b" } });
    expect(await a.read()).toMatchObject({ deviceState: new Uint8Array([4, 5]), drafts: { c2: "b" } });
  });

  it("reads a record stored while another window locked the keys from the database, not from memory", async () => {
    const site = origin();
    await site.window().create("user-a", null);
    const channel = new EventTarget() as BroadcastChannel;
    const vault = new Vault({ factory: site.factory, locks: site.locks, hostKey: hostKey(), channel });
    await vault.open("user-a");
    await vault.write({ ...emptyRecord(), deviceState: new Uint8Array([1, 2, 3]) });
    const storing = vault.write({ ...emptyRecord(), deviceState: new Uint8Array([1, 2, 4]) });
    channel.dispatchEvent(new MessageEvent("message", { data: "lock" }));
    await storing;
    expect(vault.status()).toBe("locked");
    await vault.open("user-a");
    expect((await vault.read()).deviceState).toEqual(new Uint8Array([1, 2, 4]));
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

describe("persona view", () => {
  it("reads the account's history key and prefs and writes only its own entry", async () => {
    const vault = origin().window();
    await vault.create("user-a", new Uint8Array([9, 9]));
    await vault.update((record) => ({ record: { ...record, prefs: { since: 5 }, deviceId: "main-dev" }, result: null }));
    const view = new PersonaView(vault, "p1");
    const seen = await view.read();
    expect(seen).toMatchObject({ deviceId: null, historyKey: new Uint8Array([9, 9]), prefs: { since: 5 }, personas: {} });
    await view.update((record) => ({
      record: { ...record, deviceId: "anon-dev", historyKey: null, prefs: { since: 0 }, peerNames: { u: 1 } },
      result: null,
    }));
    const main = await vault.read();
    expect(main).toMatchObject({ deviceId: "main-dev", historyKey: new Uint8Array([9, 9]), prefs: { since: 5 }, peerNames: {} });
    expect(main.personas["p1"]!.deviceId).toBe("anon-dev");
    expect(Object.keys(main.personas["p1"]!)).not.toContain("historyKey");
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
  });

  it("drops a chat and is emptied by clear and by creating a vault", async () => {
    const site = origin();
    const cache = new LocalCache(site.factory);
    await cache.writeChat(historyKey, "c1", [1]);
    await cache.writeChat(historyKey, "c2", [2]);
    await cache.dropChat(historyKey, "c1");
    expect(await cache.readChat(historyKey, "c1")).toBeNull();
    expect(await cache.readChat(historyKey, "c2")).toEqual([2]);
    await site.window().create("user-a", null);
    expect(await cache.readChat(historyKey, "c2")).toBeNull();
    await cache.writeList(historyKey, []);
    await cache.clear();
    expect(await cache.readList(historyKey)).toBeNull();
  });
});
