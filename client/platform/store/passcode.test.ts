import { createHash } from "node:crypto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryLocks } from "../testing/memory-locks";
import { KeyValueDb } from "./idb";
import { TooSoon, Wiped, WrongPasscode, derivePasscodeKey, isValidPasscode, waitAfterFailures } from "./passcode";
import type { DerivePasscode } from "./passcode";
import { Vault, VaultError, vaultDbName } from "./vault";
import type { VaultMeta } from "./vault";

describe("passcode rules", () => {
  it.each([
    ["1234", true],
    ["abcdef", true],
    ["١٢٣٤", true],
    ["123", false],
    ["abcde", false],
    ["12ab3", false],
    ["", false],
  ])("%j is valid: %s", (passcode, valid) => {
    expect(isValidPasscode(passcode)).toBe(valid);
  });

  it("waits nothing after two wrong passcodes, then doubles from 30 s up to an hour", () => {
    const waits = Array.from({ length: 12 }, (_, i) => waitAfterFailures(i + 1));
    expect(waits).toEqual([0, 0, 30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600]);
  });
});

const channels: BroadcastChannel[] = [];
afterEach(() => {
  for (const channel of channels.splice(0)) channel.close();
});

const hostKey = () => crypto.subtle.importKey("raw", new Uint8Array(32).fill(7), "AES-GCM", false, ["encrypt", "decrypt"]);

/** A quick stand-in for Argon2id that still depends on the passcode, the salt and the parameters; it counts its calls. */
function quickDerive() {
  const calls: { passcode: string; kdf: unknown }[] = [];
  const derive: DerivePasscode = (passcode, salt, kdf) => {
    calls.push({ passcode, kdf });
    const digest = createHash("sha256").update(passcode.normalize("NFKC")).update(salt).update(JSON.stringify(kdf)).digest();
    return Promise.resolve(new Uint8Array(digest));
  };
  return { derive, calls };
}

/** Windows of one origin over one database, one clock and one derivation. */
function origin(derive: DerivePasscode = quickDerive().derive, factory: IDBFactory = new IDBFactory()) {
  const locks = new MemoryLocks();
  const name = `cv-vault-${Math.random()}`;
  const clock = { now: 1_700_000_000_000 };
  const window = () => {
    const channel = new BroadcastChannel(name);
    channels.push(channel);
    return new Vault({ factory, locks, hostKey, channel, loadCore: () => Promise.resolve(), derivePasscode: derive, now: () => clock.now });
  };
  return { factory, clock, window };
}

const storedMeta = (factory: IDBFactory) => new KeyValueDb(vaultDbName, factory).get("meta") as Promise<VaultMeta | undefined>;

/** Resolves once the window's status changes to `status`. */
const becomes = (vault: Vault, status: string) => new Promise<void>((resolve) => vault.onChange((s) => s === status && resolve()));

async function withPasscode(site: ReturnType<typeof origin>, passcode = "246810") {
  const vault = site.window();
  await vault.create("user-a", new Uint8Array(32).fill(1));
  await vault.update((record) => ({ record: { ...record, deviceId: "dev-1" }, result: null }));
  await vault.setPasscode(passcode);
  return vault;
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => expect.unreachable("should have failed"),
    (error: unknown) => error,
  );
}

describe("setting a passcode", () => {
  it("derives with Argon2id, stores the salt and parameters, locks the other windows and opens with the same text in NFKC", async () => {
    const site = origin(derivePasscodeKey);
    const first = site.window();
    await first.create("user-a", new Uint8Array(32).fill(1));
    await first.update((record) => ({ record: { ...record, deviceId: "dev-1" }, result: null }));
    const second = site.window();
    expect(await second.open("user-a")).toBe("unlocked");
    const locked = becomes(second, "locked");
    await first.setPasscode("ﬁnance");
    await locked;
    expect(first.status()).toBe("unlocked");
    expect(second.status()).toBe("locked");
    expect((await first.read()).deviceId).toBe("dev-1");
    const meta = (await storedMeta(site.factory))!;
    expect(meta).toMatchObject({
      mode: "passcode",
      failures: 0,
      lastFailure: 0,
      autoLock: 3600,
      wipeAfterFailures: false,
      kdf: { t: 3, m: 65536, p: 1 },
    });
    expect(meta.salt).toHaveLength(16);
    expect("keychain" in meta).toBe(false);

    const restarted = site.window();
    expect(await restarted.open("user-a")).toBe("locked");
    await expect(restarted.read()).rejects.toThrow(new VaultError("vault: locked"));
    await expect(restarted.unlock("finance!")).rejects.toBeInstanceOf(WrongPasscode);
    await restarted.unlock("finance");
    expect(restarted.status()).toBe("unlocked");
    expect((await restarted.read()).deviceId).toBe("dev-1");
    expect((await storedMeta(site.factory))!.failures).toBe(0);
  });

  it("unlocks with the parameters stored with the passcode", async () => {
    const { derive, calls } = quickDerive();
    const site = origin(derive);
    await withPasscode(site);
    const meta = (await storedMeta(site.factory))!;
    expect(calls.at(-1)!.kdf).toEqual({ t: 3, m: 65536, p: 1 });
    // A passcode set with other parameters is derived with those.
    const other = { t: 2, m: 1024, p: 1 };
    const key = await crypto.subtle.importKey("raw", await derive("246810", meta.salt!, other), "AES-GCM", false, ["encrypt", "decrypt"]);
    const raw = new Uint8Array(32).fill(3);
    const iv = new Uint8Array(12);
    const label = new TextEncoder().encode("corvane vault v1 store-key user-a");
    const wrapped = new Uint8Array([...iv, ...new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: label }, key, raw))]);
    await new KeyValueDb(vaultDbName, site.factory).put([["meta", { ...meta, kdf: other, wrapped }]]);
    const vault = site.window();
    expect(await vault.open("user-a")).toBe("locked");
    await vault.unlock("246810");
    expect(calls.at(-1)!.kdf).toEqual(other);
    expect(vault.status()).toBe("unlocked");
  });

  it("changes nothing when the storage transaction fails", async () => {
    const inner = new IDBFactory();
    const failing = failingWrites(inner);
    const site = origin(quickDerive().derive, failing.factory);
    const vault = site.window();
    await vault.create("user-a", new Uint8Array(32).fill(1));
    await vault.update((record) => ({ record: { ...record, deviceId: "dev-1" }, result: null }));
    const before = await storedText(inner);
    failing.failNext();
    await expect(vault.setPasscode("246810")).rejects.toThrow(new VaultError("vault: not saved"));
    expect(await storedText(inner)).toEqual(before);
    expect(vault.hasPasscode()).toBe(false);
    expect((await vault.read()).deviceId).toBe("dev-1");
    expect(await origin(quickDerive().derive, inner).window().open("user-a")).toBe("unlocked");
  });
});

describe("wrong passcodes", () => {
  it("refuse from the third on until the wait has passed, without deriving, and the count and wait survive a restart", async () => {
    const { derive, calls } = quickDerive();
    const site = origin(derive);
    await withPasscode(site);
    const vault = site.window();
    expect(await vault.open("user-a")).toBe("locked");
    const failures: unknown[] = [];
    for (let i = 0; i < 3; i++) {
      const error = (await rejection(vault.unlock("wrong-one"))) as WrongPasscode;
      failures.push([error.failures, error.waitSeconds]);
    }
    expect(failures).toEqual([
      [1, 0],
      [2, 0],
      [3, 30],
    ]);
    site.clock.now += 10_000;
    const derived = calls.length;
    const soon = (await rejection(vault.unlock("246810"))) as TooSoon;
    expect(soon).toBeInstanceOf(TooSoon);
    expect(soon.waitSeconds).toBe(20);
    expect(calls.length).toBe(derived);
    expect((await storedMeta(site.factory))!.failures).toBe(3);

    const restarted = site.window();
    expect(await restarted.open("user-a")).toBe("locked");
    expect(restarted.waitSeconds(site.clock.now)).toBe(20);
    site.clock.now += 20_000;
    expect(restarted.waitSeconds(site.clock.now)).toBe(0);
    expect(((await rejection(restarted.unlock("wrong-one"))) as WrongPasscode).waitSeconds).toBe(60);
    site.clock.now += 60_000;
    await restarted.unlock("246810");
    expect(await storedMeta(site.factory)).toMatchObject({ failures: 0, lastFailure: 0 });
  });

  it.each([
    [true, 10, "missing"],
    [false, 12, "locked"],
  ])("with erasing %s, %i in a row leave the vault %s", async (erase, attempts, status) => {
    const site = origin();
    const setter = await withPasscode(site);
    await setter.setOptions({ wipeAfterFailures: erase });
    const vault = site.window();
    await vault.open("user-a");
    const watcher = site.window();
    await watcher.open("user-a");
    const errors: unknown[] = [];
    for (let i = 0; i < attempts; i++) {
      errors.push(await rejection(vault.unlock("wrong-one")));
      site.clock.now += 3_600_000;
    }
    expect(vault.status()).toBe(status);
    const last = errors.at(-1);
    if (erase) {
      expect(last).toBeInstanceOf(Wiped);
      expect(await storedMeta(site.factory)).toBeUndefined();
      await expect.poll(() => watcher.status()).toBe("missing");
    } else {
      expect(errors.every((error) => error instanceof WrongPasscode)).toBe(true);
      expect((last as WrongPasscode).waitSeconds).toBe(3600);
      expect((await storedMeta(site.factory))!.failures).toBe(12);
    }
  });

  it("fail with the wiped error when the vault went while locked", async () => {
    const site = origin();
    await withPasscode(site);
    const vault = site.window();
    await vault.open("user-a");
    await new KeyValueDb(vaultDbName, site.factory).destroy();
    await expect(vault.unlock("246810")).rejects.toBeInstanceOf(Wiped);
  });
});

describe("removing the passcode and the options", () => {
  it("wraps the store key with the host's key again, keeps auto-lock and turns erasing off", async () => {
    const site = origin();
    const vault = await withPasscode(site);
    await vault.setOptions({ autoLock: 0, wipeAfterFailures: true });
    expect([vault.autoLock(), vault.wipeAfterFailures()]).toEqual([0, true]);
    await vault.removePasscode();
    expect(vault.hasPasscode()).toBe(false);
    expect(await storedMeta(site.factory)).toMatchObject({ mode: "device", keychain: true, autoLock: 0, wipeAfterFailures: false, failures: 0 });
    const next = site.window();
    expect(await next.open("user-a")).toBe("unlocked");
    expect((await next.read()).deviceId).toBe("dev-1");
    next.lock();
    expect(next.status()).toBe("unlocked");
  });

  it("need an unlocked vault", async () => {
    const site = origin();
    await withPasscode(site);
    const vault = site.window();
    await vault.open("user-a");
    for (const attempt of [vault.setPasscode("135790"), vault.removePasscode(), vault.setOptions({ autoLock: 60 })])
      await expect(attempt).rejects.toThrow(new VaultError("vault: locked"));
  });

  it("unlocking a vault without a passcode fails", async () => {
    const vault = origin().window();
    await vault.create("user-a", null);
    await expect(vault.unlock("246810")).rejects.toThrow(new VaultError("vault: no passcode set"));
  });
});

/** The vault database's entries as text, to compare what is stored. */
async function storedText(factory: IDBFactory): Promise<Map<string, string>> {
  const text = (value: unknown) =>
    value instanceof Uint8Array
      ? Buffer.from(value).toString("hex")
      : JSON.stringify(value, (_, v: unknown) => (v instanceof Uint8Array ? [...v] : v));
  return new Map((await new KeyValueDb(vaultDbName, factory).getPrefixed("")).map(([key, value]) => [key, text(value)]));
}

/** A factory whose next writing transaction is aborted after its writes are made, as a storage failure. */
function failingWrites(inner: IDBFactory) {
  let armed = false;
  const bind = <T extends object>(target: T, own: (name: string | symbol) => unknown): T =>
    new Proxy(target, {
      get(t, name) {
        const mine = own(name);
        if (mine !== undefined) return mine;
        const value = Reflect.get(t, name, t) as unknown;
        return typeof value === "function" ? (value as (...args: unknown[]) => unknown).bind(t) : value;
      },
      set: (t, name, value) => Reflect.set(t, name, value, t),
    });
  const database = (db: IDBDatabase) =>
    bind(db, (name) =>
      name === "transaction"
        ? (stores: string | string[], mode?: IDBTransactionMode) => {
            const tx = db.transaction(stores, mode);
            if (armed && mode === "readwrite") {
              armed = false;
              queueMicrotask(() => tx.abort());
            }
            return tx;
          }
        : undefined,
    );
  const factory = bind(inner, (name) =>
    name === "open"
      ? (db: string, version?: number) => {
          const request = inner.open(db, version);
          return bind(request, (member) => (member === "result" ? database(request.result) : undefined));
        }
      : undefined,
  );
  return { factory, failNext: () => void (armed = true) };
}
