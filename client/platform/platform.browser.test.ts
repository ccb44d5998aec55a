import { Device, loadDeviceCore } from "@nalvek/core-loader";
import { describe, expect, it, vi } from "vitest";
import { toBase64, utf8 } from "./bytes";
import { HostChannel } from "./host/channel";
import { createHostFetch } from "./host/fetch";
import { pageLocks, withLockWaitingAtMost } from "./locks";
import { DeviceSteps, TryLater } from "./device/steps";
import { LocalCache } from "./store/cache";
import { Vault } from "./store/vault";
import { saveDevice, storedEntries } from "./testing/saved-device";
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
  return new Vault({ factory: indexedDB, locks: pageLocks(), hostKey, channel, loadCore: loadDeviceCore });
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
    await cache.writeChat(
      historyKey,
      "c1",
      Array.from({ length: 60 }, (_, i) => i),
    );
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
    await saveDevice(vault, created);
    created.free();
    const steps = new DeviceSteps(loadDeviceCore, vault);
    await steps
      .withDevice((device) => {
        device.keyPackages(2);
        return finish();
      })
      .catch(() => undefined);
    const keyPackages = (await storedEntries(indexedDB, "a/key-package/")).length;
    expect(keyPackages).toBe(saved ? 2 : 0);
    expect((await vault.read()).inboxSeq).toBe(inboxSeq);
  });

  it("two windows interleaving steps on different groups under the one lock keep each other's writes", async () => {
    await loadDeviceCore();
    const a = await freshVault("user-steps");
    const b = windowVault();
    await b.open("user-steps");
    const groups = [utf8("group-of-window-a"), utf8("group-of-window-b")] as const;
    // A peer in both groups reads every message: a step that started from a state another window
    // had already replaced would send a generation twice, and the peer would refuse it.
    const peer = Device.create(utf8("peer"));
    const mine = Device.create(utf8("user-steps"));
    for (const id of groups) {
      mine.createGroup(id);
      peer.join(mine.addMembers(id, peer.keyPackages(1)).welcome);
      mine.mergePendingCommit(id);
    }
    await saveDevice(a, mine);
    mine.free();

    const rounds = 12;
    const sent: Uint8Array[][] = [[], []];
    const run = (vault: Vault, which: 0 | 1) => {
      const steps = new DeviceSteps(loadDeviceCore, vault);
      return Promise.all(
        Array.from({ length: rounds }, (_, i) =>
          steps.withDevice(
            async (device, record) => {
              await new Promise((resolve) => setTimeout(resolve, Math.random() * 3));
              sent[which]!.push(device.encrypt(groups[which], utf8(`${which}:${i}`)));
              record.drafts = { ...record.drafts, [`window-${which}`]: ((record.drafts[`window-${which}`] as number | undefined) ?? 0) + 1 };
              record.marks.set(`chat-${which}-${i}`, { read: i + 1 });
              return { result: null };
            },
            { groups: [groups[which]] },
          ),
        ),
      );
    };
    await Promise.all([run(a, 0), run(b, 1)]);

    for (const which of [0, 1] as const) {
      const texts = sent[which]!.map((message) => {
        const processed = peer.process(message);
        return processed.kind === "application" ? new TextDecoder().decode(processed.plaintext) : processed.kind;
      });
      expect(texts.sort()).toEqual(Array.from({ length: rounds }, (_, i) => `${which}:${i}`).sort());
    }
    peer.free();
    const record = await a.read();
    expect(record.drafts).toEqual({ "window-0": rounds, "window-1": rounds });
    expect((await record.marks.all()).size).toBe(2 * rounds);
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
