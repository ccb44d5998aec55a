import { Device, loadDeviceCore } from "@nalvek/core-loader";
import { describe, expect, it, vi } from "vitest";
import { toBase64, utf8 } from "./bytes";
import { HostChannel } from "./host/channel";
import { createHostFetch } from "./host/fetch";
import { pageLocks, withLockWaitingAtMost } from "./locks";
import { DeviceSteps, TryLater } from "./device/steps";
import { LocalCache } from "./store/cache";
import { Vault } from "./store/vault";
import { ScriptedHost } from "./testing/scripted-host";

// Real IndexedDB, Web Locks, BroadcastChannel, WebCrypto and WebAssembly of Chromium.

const channels: BroadcastChannel[] = [];
let vaultName = 0;

function hostKey() {
  return crypto.subtle.importKey("raw", new Uint8Array(32).fill(5), "AES-GCM", false, ["encrypt", "decrypt"]);
}

/** A vault as one window of the client would make it. */
function windowVault(): Vault {
  const channel = new BroadcastChannel("cv-vault");
  channels.push(channel);
  return new Vault({ factory: indexedDB, locks: pageLocks(), hostKey, channel });
}

async function freshVault(userId = `user-${vaultName++}`): Promise<Vault> {
  const vault = windowVault();
  await vault.create(userId, new Uint8Array(32).fill(1));
  return vault;
}

describe("vault in the browser", () => {
  it("has the Web Locks facility", () => {
    expect(pageLocks()).not.toBeNull();
  });

  it("is created in one window and opened, read and written in another", async () => {
    const a = await freshVault("user-a");
    await a.update((record) => ({ record: { ...record, deviceId: "d1" }, result: null }));
    const b = windowVault();
    expect(await b.open("user-a")).toBe("unlocked");
    expect((await b.read()).deviceId).toBe("d1");
    expect(await windowVault().open("user-b")).toBe("missing");
    expect(await windowVault().open("user-a")).toBe("unlocked");
  });

  it("keeps both of two concurrent updates", async () => {
    const a = await freshVault("user-c");
    const b = windowVault();
    await b.open("user-c");
    const add = (vault: Vault, chat: string) =>
      vault.update(async (record) => {
        await new Promise((resolve) => setTimeout(resolve, 10));
        return { record: { ...record, drafts: { ...record.drafts, [chat]: chat } }, result: null };
      });
    await Promise.all([add(a, "c1"), add(b, "c2"), add(a, "c3")]);
    expect((await b.read()).drafts).toEqual({ c1: "c1", c2: "c2", c3: "c3" });
  });

  it("tells the other window when it was wiped", async () => {
    const a = await freshVault("user-d");
    const b = windowVault();
    await b.open("user-d");
    const changed = new Promise((resolve) => b.onChange(resolve));
    await a.wipe();
    expect(await changed).toBe("missing");
    expect(b.status()).toBe("missing");
    expect(await windowVault().open("user-d")).toBe("missing");
  });
});

describe("cache in the browser", () => {
  it("binds each entry to its key", async () => {
    const cache = new LocalCache(indexedDB);
    const historyKey = new Uint8Array(32).fill(8);
    await cache.writeChat(historyKey, "c1", Array.from({ length: 60 }, (_, i) => i));
    expect(((await cache.readChat(historyKey, "c1")) as number[])[0]).toBe(10);
    await cache.writeList(historyKey, ["x"]);
    const db = await new Promise<IDBDatabase>((resolve) => {
      const request = indexedDB.open("nalvek-cache", 1);
      request.onsuccess = () => resolve(request.result);
    });
    await new Promise<void>((resolve) => {
      const tx = db.transaction("records", "readwrite");
      const store = tx.objectStore("records");
      const get = store.get("list");
      get.onsuccess = () => store.put(get.result, "chat:c2");
      tx.oncomplete = () => resolve();
    });
    db.close();
    expect(await cache.readChat(historyKey, "c2")).toBeNull();
    expect(await cache.readList(historyKey)).toEqual(["x"]);
  });
});

describe("device steps on the real module", () => {
  it.each([
    ["success", () => ({ result: 1, inboxSeq: 3 }), true, 3],
    ["TryLater", () => Promise.reject(new TryLater()), false, 0],
    ["another failure", () => Promise.reject(new Error("boom")), true, 0],
  ] as const)("%s", async (_name, finish, saved, inboxSeq) => {
    await loadDeviceCore();
    const vault = await freshVault();
    const created = Device.create(utf8("user"));
    const before = created.exportState();
    created.free();
    await vault.update((record) => ({ record: { ...record, deviceState: before }, result: null }));
    const steps = new DeviceSteps(loadDeviceCore, vault);
    await steps
      .withDevice((device) => {
        device.keyPackages(2);
        return finish();
      })
      .catch(() => undefined);
    const after = await vault.read();
    expect(after.deviceState!.length > before.length).toBe(saved);
    expect(after.inboxSeq).toBe(inboxSeq);
  });
});

describe("host transport in the browser", () => {
  it("streams a host answer into a real Response", async () => {
    const host = new ScriptedHost();
    const hostFetch = createHostFetch(new HostChannel(host));
    const answer = hostFetch("https://api.x/v1/a", { method: "POST", body: new Blob([new Uint8Array([1, 2])]) });
    await vi.waitFor(() => expect(host.fetches).toHaveLength(1));
    const { id, request } = host.fetches[0]!;
    expect(request.body).toBe(toBase64(new Uint8Array([1, 2])));
    host.fetchHead.emit(id, 200, "OK", [["content-type", "text/plain"]]);
    const response = await answer;
    host.fetchData.emit(id, toBase64(utf8("hello ")));
    host.fetchData.emit(id, toBase64(utf8("world")));
    host.fetchDone.emit(id, null);
    expect(await response.text()).toBe("hello world");
  });
});

describe("refresh lock in the browser", () => {
  it("runs the work without the lock once the wait runs out", async () => {
    const locks = pageLocks()!;
    let release!: () => void;
    const held = locks.request("cv-test-lock", {}, () => new Promise<void>((resolve) => (release = resolve)));
    const started = Date.now();
    const ran = await withLockWaitingAtMost(locks, "cv-test-lock", 300, async () => Date.now() - started);
    expect(ran).toBeGreaterThanOrEqual(290);
    release();
    await held;
  });
});
