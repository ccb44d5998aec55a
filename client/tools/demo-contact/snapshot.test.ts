import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, describe, expect, it } from "vitest";
import { factoryFrom, imageOf, watchWrites } from "./snapshot";
import { StateUnreadable, readState, writeState, type DemoState } from "./state-file";

const done = <T>(request: IDBRequest<T>): Promise<T> =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });

const finished = (transaction: IDBTransaction): Promise<void> =>
  new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
  });

/** Two databases: out-of-line keys with bytes, and an in-line key path with an index and generated keys. */
async function filled(factory: IDBFactory): Promise<void> {
  const kv = factory.open("kv", 3);
  kv.onupgradeneeded = () => kv.result.createObjectStore("records");
  const kvDb = await done(kv);
  const kvWrite = kvDb.transaction("records", "readwrite");
  kvWrite.objectStore("records").put({ sealed: Uint8Array.of(1, 2, 3), at: 5 }, "device");
  kvWrite.objectStore("records").put(new Uint8Array(32).fill(9), ["group", 2]);
  await finished(kvWrite);
  kvDb.close();

  const people = factory.open("people", 1);
  people.onupgradeneeded = () => {
    const store = people.result.createObjectStore("people", { keyPath: "id", autoIncrement: true });
    store.createIndex("byName", "name", { unique: true });
  };
  const peopleDb = await done(people);
  const peopleWrite = peopleDb.transaction("people", "readwrite");
  peopleWrite.objectStore("people").put({ name: "ada" });
  peopleWrite.objectStore("people").put({ name: "bob" });
  await finished(peopleWrite);
  peopleDb.close();
}

const dir = mkdtempSync(join(tmpdir(), "nalvek-demo-state-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("store snapshots", () => {
  it("give back every database, store, index, key and value", async () => {
    const factory = new IDBFactory();
    await filled(factory);
    const image = await imageOf(factory);
    const restored = await factoryFrom(image);
    expect(await imageOf(restored)).toEqual(image);

    const db = await done(restored.open("people"));
    expect(await done(db.transaction("people").objectStore("people").index("byName").get("bob"))).toEqual({ id: 2, name: "bob" });
    // The key generator goes on after the restored keys.
    expect(await done(db.transaction("people", "readwrite").objectStore("people").put({ name: "cy" }))).toBe(3);
    db.close();
  });

  it("tell of every write and deletion, not of reads", async () => {
    let writes = 0;
    const factory = new IDBFactory();
    watchWrites(factory, () => writes++);
    await filled(factory);
    const afterFilling = writes;
    expect(afterFilling).toBe(4);
    await imageOf(factory);
    expect(writes).toBe(afterFilling);
    await done(factory.deleteDatabase("kv"));
    expect(writes).toBe(afterFilling + 1);
  });
});

describe("the state file", () => {
  const state = (): DemoState => ({
    login: { userId: "u1", username: "echo", sessionId: "s1", refreshToken: "r1" },
    historyKey: new Uint8Array(32).fill(1),
    vaultKey: new Uint8Array(32).fill(2),
    databases: [{ name: "kv", version: 1, stores: [] }],
  });

  it("is readable by its owner only and gives back what was written", () => {
    const path = join(dir, "state");
    expect(readState(path)).toBeNull();
    writeState(path, state());
    expect(statSync(path).mode & 0o777).toBe(0o600);
    expect(readState(path)).toEqual({ format: 1, ...state() });
  });

  it.each([
    ["not serialised data", Buffer.from("hello")],
    ["another format", null],
  ])("is refused and left as it is when it holds %s", (_, bytes) => {
    const path = join(dir, "bad");
    if (bytes) writeFileSync(path, bytes);
    else {
      writeState(path, state());
      const other = readFileSync(path);
      writeState(path, { ...state(), historyKey: new Uint8Array(3) });
      expect(readFileSync(path)).not.toEqual(other);
    }
    const before = readFileSync(path);
    expect(() => readState(path)).toThrow(StateUnreadable);
    expect(readFileSync(path)).toEqual(before);
  });
});
