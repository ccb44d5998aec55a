// A test's own device in a vault, and what the vault database holds, read past the vault.
import type { Device } from "@nalvek/core-loader/core";
import { KeyValueDb } from "../store/idb";
import type { RecordStore } from "../store/vault";
import { vaultDbName } from "../store/vault";

/** Saves every part of a device the test made into the identity's store, as a device set-up saves a new one. */
export function saveDevice(store: RecordStore, device: Device): Promise<void> {
  return store.withWriteLock(async () => store.write(await store.read(), device.exportParts()));
}

/** The sealed entries of the vault database whose keys start with the prefix ("a/" for the account's). */
export function storedEntries(factory: IDBFactory, prefix = ""): Promise<[key: string, value: unknown][]> {
  return new KeyValueDb(vaultDbName, factory).getPrefixed(prefix);
}
