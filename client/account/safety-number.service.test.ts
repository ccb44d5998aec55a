import { afterEach, describe, expect, it } from "vitest";
import { randomBytes } from "../platform/bytes";
import type { RecordStore } from "../platform/store/vault";
import type { Page } from "../messaging/testing/devices";
import { Computer, startPage } from "../messaging/testing/devices";
import { useDevService } from "../messaging/testing/service-fixture";
import { computeSafetyNumber, readSafetyState } from "./safety-number-check";

const fixture = useDevService();
afterEach(() => fixture.dev.faults([]));

/** The page's own record, counting the writes that reach it. */
function counted(page: Page): { store: RecordStore; writes: () => number } {
  let writes = 0;
  const vault = page.vault;
  const store: RecordStore = {
    read: () => vault.read(),
    readWithDevice: (scope) => vault.readWithDevice(scope),
    write: (record, parts) => {
      writes++;
      return vault.write(record, parts);
    },
    update: (change) => vault.update(change),
    withWriteLock: (work) => vault.withWriteLock(work),
  };
  return { store, writes: () => writes };
}

const setting = (page: Page, store: RecordStore = page.vault) => ({ api: page.engine.runtime.clientOf(null), store });

describe("safety numbers between two accounts", () => {
  it("agree on both sides, stay unwritten while nothing changes, and change with a new device", async () => {
    const alice = await fixture.dev.account(`sn_a_${process.pid}`);
    const bob = await fixture.dev.account(`sn_b_${process.pid}`);
    await fixture.dev.connect(alice, bob);
    const a = await startPage(fixture.service, new Computer(alice, randomBytes(32)));
    const b = await startPage(fixture.service, new Computer(bob, randomBytes(32)));
    await a.engine.directory.openDirectChat(bob.userId);
    const aStore = counted(a);

    const fromAlice = await computeSafetyNumber(setting(a, aStore.store), alice.userId, bob.userId);
    const fromBob = await computeSafetyNumber(setting(b), bob.userId, alice.userId);
    expect(fromAlice.number).toMatch(/^\d{60}$/);
    expect(fromBob.number).toBe(fromAlice.number);
    expect(fromAlice).toMatchObject({ verified: false, changed: false });
    expect(aStore.writes()).toBe(1);
    expect(await readSafetyState(a.vault, bob.userId)).toEqual(fromAlice);

    // Nothing changed: the same number, and the record is left alone.
    expect(await computeSafetyNumber(setting(a, aStore.store), alice.userId, bob.userId)).toEqual(fromAlice);
    expect(aStore.writes()).toBe(1);

    // Bob signs in on a second computer, which registers a device of its own.
    await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(bob), randomBytes(32)));
    const after = await computeSafetyNumber(setting(a, aStore.store), alice.userId, bob.userId);
    expect(after.number).not.toBe(fromAlice.number);
    expect(after).toMatchObject({ verified: false, changed: true });
    expect(aStore.writes()).toBe(2);
    // Bob's side sees the same new number; once changed, the entry stays changed.
    expect((await computeSafetyNumber(setting(b), bob.userId, alice.userId)).number).toBe(after.number);
    expect(await computeSafetyNumber(setting(a, aStore.store), alice.userId, bob.userId)).toEqual(after);
    expect(aStore.writes()).toBe(2);
  });

  it("keeps the stored state when a device list cannot be read", async () => {
    const alice = await fixture.dev.account(`sn_c_${process.pid}`);
    const bob = await fixture.dev.account(`sn_d_${process.pid}`);
    await fixture.dev.connect(alice, bob);
    const a = await startPage(fixture.service, new Computer(alice, randomBytes(32)));
    await startPage(fixture.service, new Computer(bob, randomBytes(32)));
    await a.engine.directory.openDirectChat(bob.userId);
    const first = await computeSafetyNumber(setting(a), alice.userId, bob.userId);
    const aStore = counted(a);

    await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(bob), randomBytes(32)));
    await fixture.dev.faults([{ path: "^/v1/devices/of/", status: 500 }]);
    await expect(computeSafetyNumber(setting(a, aStore.store), alice.userId, bob.userId)).rejects.toThrow();
    expect(aStore.writes()).toBe(0);
    expect(await readSafetyState(a.vault, bob.userId)).toEqual(first);
  });
});
