import type { Part, PartSlot } from "@nalvek/core-loader/core";
import { fromUtf8, randomBytes, utf8 } from "../bytes";
import { importAesKey, seal, unseal } from "../aead";
import type { LockManagerLike } from "../locks";
import { withLock } from "../locks";
import { convertFirstLayout, firstLayoutLabel, partEntryKey } from "./convert";
import type { PlainEntry } from "./convert";
import { deriveInWorker } from "./derive-in-worker";
import { KeyValueDb } from "./idb";
import { Keyed } from "./keyed";
import { devicePartKey, entryLabel, keyedKey, keyedPrefix, memberKeyOf, partKey, recordKey } from "./layout";
import type { KeyedName, Who } from "./layout";
import { TooSoon, Wiped, WrongPasscode, passcodeKdf, passcodeSaltLength, waitAfterFailures } from "./passcode";
import type { DerivePasscode, KdfParams } from "./passcode";
import { accountKeyed, decodeIdentity, decodeRecord, emptyRecord, encodeIdentity, encodeRecord, identityKeyed } from "./record";
import type { VaultRecord } from "./record";

export const vaultDbName = "corvane-vault";
export const cacheDbName = "nalvek-cache";
const vaultWriteLock = "cv-vault-write";
export const vaultChannelName = "cv-vault";
/** The layout of the entries: 1 kept the whole record in "data", 2 keeps each part in an entry of its own. */
const layoutVersion = 2;

export type VaultStatus = "unlocked" | "locked" | "missing";

export interface VaultMeta {
  v: 1 | 2;
  userId: string;
  mode: "device" | "passcode";
  keychain?: true;
  wrapped: Uint8Array;
  failures: number;
  lastFailure: number;
  autoLock: number;
  wipeAfterFailures: boolean;
  salt?: Uint8Array;
  kdf?: KdfParams;
}

/** The passcode-lock settings kept in the meta. */
export interface LockOptions {
  autoLock?: number;
  wipeAfterFailures?: boolean;
}

/** Errors of the vault; the message is the system's text ("vault: locked", "vault: not saved"). */
export class VaultError extends Error {
  override name = "VaultError";
}

/** The group and key-package parts a device step needs besides the device part. */
export interface PartScope {
  groups?: readonly Uint8Array[];
  keyPackages?: readonly Uint8Array[];
}

/** A device's saved parts for one step: the device part and the slots of its scope. */
export interface DeviceParts {
  device: Uint8Array;
  slots: PartSlot[];
}

export interface RecordWithDevice {
  record: VaultRecord;
  /** Null: no device saved yet. */
  device: DeviceParts | null;
}

/** What reads, writes and updates one identity's record: the vault itself, or a persona view. */
export interface RecordStore {
  read(): Promise<VaultRecord>;
  /** The record and the device parts of the scope, read together. */
  readWithDevice(scope: PartScope): Promise<RecordWithDevice>;
  /**
   * Writes, in one transaction, the record's members, the entries of its keyed members that
   * changed, and the device parts given (a part without bytes is deleted). Keyed entries that
   * did not change stay as they are.
   */
  write(record: VaultRecord, parts?: readonly Part[]): Promise<void>;
  update<T>(change: RecordUpdate<T>): Promise<T>;
  withWriteLock<T>(work: () => Promise<T>): Promise<T>;
}

export interface RecordChange<T> {
  record: VaultRecord;
  result: T;
}

export type RecordUpdate<T> = (record: VaultRecord) => Promise<RecordChange<T>> | RecordChange<T>;

/** Read, change and write back under the store's write lock, so no other change lands in between. */
export function updateRecord<T>(store: RecordStore, change: RecordUpdate<T>): Promise<T> {
  return store.withWriteLock(async () => {
    const { record, result } = await change(await store.read());
    await store.write(record);
    return result;
  });
}

export interface VaultSetting {
  factory: IDBFactory;
  locks: LockManagerLike | null;
  /** The host's vault key (device mode). */
  hostKey: () => Promise<CryptoKey>;
  /** Tells other windows of lock, wipe and meta changes; null where there is no broadcast facility. */
  channel: BroadcastChannel | null;
  /** Makes the device core ready; needed once, to convert a vault of the first layout. */
  loadCore: () => Promise<void>;
  /** Derives a passcode's key; off the page's thread unless given. */
  derivePasscode?: DerivePasscode;
  now?: () => number;
}

/** Wrong passcodes in a row that erase the device when the setting is on. */
const failuresBeforeErase = 10;

const storeKeyLabel = (userId: string) => utf8(`corvane vault v1 store-key ${userId}`);

function isMeta(value: unknown): value is VaultMeta {
  if (typeof value !== "object" || value === null) return false;
  const meta = value as Partial<VaultMeta>;
  return (meta.v === 1 || meta.v === layoutVersion) && typeof meta.userId === "string" && meta.wrapped instanceof Uint8Array;
}

/** The JSON text a record's members were read from, so that a write of unchanged members is skipped. */
const readAs = Symbol("read as");
type Tracked = VaultRecord & { [readAs]?: string };

/**
 * The encrypted vault: per identity a record of small members, one entry per growing member's
 * key, and the device state in parts, each entry sealed under a store key that the host's key
 * wraps, with its own place as additional data.
 */
export class Vault implements RecordStore {
  private readonly db: KeyValueDb;
  private readonly cacheDb: KeyValueDb;
  private meta: VaultMeta | null = null;
  private storeKey: CryptoKey | null = null;
  private rawStoreKey: Uint8Array | null = null;
  private readonly listeners = new Set<(status: VaultStatus) => void>();

  constructor(private readonly setting: VaultSetting) {
    this.db = new KeyValueDb(vaultDbName, setting.factory);
    this.cacheDb = new KeyValueDb(cacheDbName, setting.factory);
    setting.channel?.addEventListener("message", (event) => {
      const notice = (event as MessageEvent<unknown>).data;
      if (notice === "lock") this.forget("locked");
      else if (notice === "wiped") this.forget("missing");
      else if (notice === "changed") void this.reread();
    });
  }

  status(): VaultStatus {
    if (this.storeKey) return "unlocked";
    return this.meta ? "locked" : "missing";
  }

  onChange(listener: (status: VaultStatus) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** A new, empty vault for the user under a fresh store key; the cache starts empty too. */
  async create(userId: string, historyKey: Uint8Array | null): Promise<void> {
    this.forget("missing", false);
    await this.db.destroy();
    await this.cacheDb.destroy();
    const raw = randomBytes(32);
    const meta: VaultMeta = {
      v: layoutVersion,
      userId,
      mode: "device",
      keychain: true,
      wrapped: await seal(await this.setting.hostKey(), raw, storeKeyLabel(userId)),
      failures: 0,
      lastFailure: 0,
      autoLock: 3600,
      wipeAfterFailures: false,
    };
    await this.db.put([["meta", meta]]);
    this.meta = meta;
    await this.hold(raw);
    await this.write(emptyRecord(historyKey));
  }

  /** Opens the user's vault; another user's or an unknown version counts as missing. */
  async open(userId: string): Promise<VaultStatus> {
    const stored = await this.db.get("meta");
    if (!isMeta(stored) || stored.userId !== userId) {
      this.forget("missing", this.status() !== "missing");
      return "missing";
    }
    this.meta = stored;
    if (!this.storeKey && stored.mode === "device") {
      // A host that cannot give its key now (its credential store does not answer) is no damaged vault.
      const key = await this.setting.hostKey();
      let raw: Uint8Array;
      try {
        raw = await unseal(key, stored.wrapped, storeKeyLabel(userId));
      } catch {
        throw new VaultError("vault: damaged");
      }
      await this.hold(raw);
    }
    if (this.storeKey && stored.v !== layoutVersion) await this.convert();
    return this.status();
  }

  async read(): Promise<VaultRecord> {
    return (await this.readIdentity(null)).record;
  }

  readWithDevice(scope: PartScope): Promise<RecordWithDevice> {
    return this.readIdentity(null, scope);
  }

  write(record: VaultRecord, parts: readonly Part[] = []): Promise<void> {
    return this.writeIdentity(null, record, parts);
  }

  update<T>(change: RecordUpdate<T>): Promise<T> {
    return updateRecord(this, change);
  }

  withWriteLock<T>(work: () => Promise<T>): Promise<T> {
    return withLock(this.setting.locks, vaultWriteLock, work);
  }

  /**
   * One identity's record (an anonymous profile's with the account's history key and
   * preferences) and, when a scope is given, its device parts: all read in one transaction.
   */
  async readIdentity(who: Who, scope?: PartScope): Promise<RecordWithDevice> {
    this.unlocked();
    const slots: PartSlot[] = [
      ...(scope?.groups ?? []).map((id) => ({ kind: "group" as const, id, part: null })),
      ...(scope?.keyPackages ?? []).map((id) => ({ kind: "keyPackage" as const, id, part: null })),
    ];
    const recordKeys = who === null ? [recordKey(null)] : [recordKey(who), recordKey(null)];
    const keys = [...recordKeys];
    if (scope) keys.push(devicePartKey(who), ...slots.map((slot) => partKey(who, slot.kind, slot.id)));
    const opened = await Promise.all((await this.db.getMany(keys)).map((sealed, i) => this.openEntry(keys[i]!, sealed)));
    const [own, account] = opened.slice(0, recordKeys.length).map((plain) => (plain === null ? {} : (JSON.parse(fromUtf8(plain)) as unknown)));
    const keyed = (name: KeyedName) => new Keyed(this.keyedSource(who, name));
    let record: Tracked;
    if (who === null) {
      record = decodeRecord(own, keyed);
      record[readAs] = JSON.stringify(encodeRecord(record));
    } else {
      // Of the account's record, a profile sees the history key and the preferences.
      const main = decodeRecord(account, () => new Keyed());
      record = { ...main, ...decodeIdentity(own, keyed), myPins: {} };
      record[readAs] = JSON.stringify(encodeIdentity(record));
    }
    if (!scope) return { record, device: null };
    const [devicePart, ...partsFound] = opened.slice(recordKeys.length);
    slots.forEach((slot, i) => (slot.part = partsFound[i] ?? null));
    return { record, device: devicePart ? { device: devicePart, slots } : null };
  }

  /** One identity's write (see RecordStore.write); through a persona view only that profile's entries. */
  async writeIdentity(who: Who, record: VaultRecord, parts: readonly Part[] = []): Promise<void> {
    const entries: PlainEntry[] = [];
    const deletes: string[] = [];
    const members = JSON.stringify(who === null ? encodeRecord(record) : encodeIdentity(record));
    if (members !== (record as Tracked)[readAs]) entries.push([recordKey(who), utf8(members)]);
    const keyedNames = who === null ? accountKeyed : identityKeyed;
    for (const name of keyedNames) {
      for (const [key, value] of record[name].changes()) {
        if (value === undefined) deletes.push(keyedKey(who, name, key));
        else entries.push([keyedKey(who, name, key), utf8(JSON.stringify(value))]);
      }
    }
    for (const part of parts) {
      if (part.part) entries.push([partEntryKey(who, part), part.part]);
      else deletes.push(partEntryKey(who, part));
    }
    if (entries.length === 0 && deletes.length === 0) return;
    await this.db.change(await this.sealEntries(entries), deletes);
    (record as Tracked)[readAs] = members;
    for (const name of keyedNames) record[name].written();
  }

  /**
   * Seals every entry again under a new store key and writes them with the new meta in one
   * transaction, all or nothing ("vault: not saved"), as setting or changing the passcode needs.
   */
  reseal(meta: VaultMeta, rawStoreKey: Uint8Array): Promise<void> {
    return this.withWriteLock(async () => {
      const { key } = this.unlocked();
      const userId = this.meta!.userId;
      const stored = (await this.db.getPrefixed("")).filter(([entryKey]) => entryKey !== "meta");
      const plain: PlainEntry[] = await Promise.all(
        stored.map(async ([entryKey, sealed]): Promise<PlainEntry> => [entryKey, await this.openSealed(key, entryKey, sealed, userId)]),
      );
      const newKey = await importAesKey(rawStoreKey);
      const sealed = await Promise.all(
        plain.map(async ([entryKey, bytes]): Promise<[string, unknown]> => [entryKey, await seal(newKey, bytes, entryLabel(entryKey, meta.userId))]),
      );
      for (const [, bytes] of plain) bytes.fill(0);
      try {
        await this.db.change([["meta", meta], ...sealed], []);
      } catch {
        throw new VaultError("vault: not saved");
      }
      this.meta = meta;
      this.rawStoreKey?.fill(0);
      this.storeKey = newKey;
      this.rawStoreKey = rawStoreKey;
    });
  }

  /** Forgets the keys and deletes both databases here and, through the broadcast, everywhere. */
  async wipe(): Promise<void> {
    this.forget("missing");
    await this.db.destroy();
    await this.cacheDb.destroy();
    this.setting.channel?.postMessage("wiped");
  }

  /** Locks a passcode-protected vault in every window; a vault without a passcode stays open. */
  lock(): void {
    if (this.meta?.mode !== "passcode") return;
    this.forget("locked");
    this.setting.channel?.postMessage("lock");
  }

  hasPasscode(): boolean {
    return this.meta?.mode === "passcode";
  }

  autoLock(): number {
    return this.meta?.autoLock ?? 3600;
  }

  wipeAfterFailures(): boolean {
    return this.meta?.wipeAfterFailures ?? false;
  }

  /** Seconds before the next passcode may be tried, counted from the last wrong one. */
  waitSeconds(now = this.now()): number {
    const meta = this.meta;
    if (!meta) return 0;
    return Math.max(0, waitAfterFailures(meta.failures) - Math.floor((now - meta.lastFailure) / 1000));
  }

  /**
   * Seals the vault under a new store key wrapped by the passcode's key, every entry again with
   * the new meta in one transaction; the other windows lock, this one stays open.
   */
  async setPasscode(passcode: string): Promise<void> {
    const { meta } = this.unlocked();
    const salt = randomBytes(passcodeSaltLength);
    const kdf = { ...passcodeKdf };
    const wrappingKey = await this.passcodeKey(passcode, salt, kdf);
    const raw = randomBytes(32);
    const next: VaultMeta = {
      v: meta.v,
      userId: meta.userId,
      mode: "passcode",
      wrapped: await seal(wrappingKey, raw, storeKeyLabel(meta.userId)),
      failures: 0,
      lastFailure: 0,
      autoLock: meta.autoLock ?? 3600,
      wipeAfterFailures: meta.wipeAfterFailures ?? false,
      salt,
      kdf,
    };
    try {
      await this.reseal(next, raw);
    } catch (error) {
      raw.fill(0);
      throw error;
    }
    this.setting.channel?.postMessage("lock");
  }

  /** Back to the host's key: the store key is wrapped by it again; the entries stay as they are. */
  async removePasscode(): Promise<void> {
    const { meta } = this.unlocked();
    const raw = this.rawStoreKey!;
    const next: VaultMeta = {
      v: meta.v,
      userId: meta.userId,
      mode: "device",
      keychain: true,
      wrapped: await seal(await this.setting.hostKey(), raw, storeKeyLabel(meta.userId)),
      failures: 0,
      lastFailure: 0,
      autoLock: meta.autoLock ?? 3600,
      wipeAfterFailures: false,
    };
    await this.withWriteLock(() => this.putMeta(next));
    this.setting.channel?.postMessage("changed");
  }

  /**
   * Opens a locked vault with its passcode. A wait still running refuses before any derivation;
   * a wrong passcode is counted and, with erasing on, the tenth in a row erases the device.
   */
  async unlock(passcode: string): Promise<void> {
    await this.withWriteLock(async () => {
      const stored = await this.db.get("meta");
      if (!isMeta(stored) || (this.meta !== null && stored.userId !== this.meta.userId)) throw new Wiped();
      if (stored.mode !== "passcode" || !(stored.salt instanceof Uint8Array)) throw new VaultError("vault: no passcode set");
      this.meta = stored;
      const now = this.now();
      const wait = this.waitSeconds(now);
      if (wait > 0) throw new TooSoon(wait);
      const wrappingKey = await this.passcodeKey(passcode, stored.salt, stored.kdf ?? passcodeKdf);
      let raw: Uint8Array;
      try {
        raw = await unseal(wrappingKey, stored.wrapped, storeKeyLabel(stored.userId));
      } catch {
        const failed: VaultMeta = { ...stored, failures: stored.failures + 1, lastFailure: now };
        if (failed.wipeAfterFailures && failed.failures >= failuresBeforeErase) {
          await this.wipe();
          throw new Wiped();
        }
        await this.putMeta(failed);
        throw new WrongPasscode(failed.failures, waitAfterFailures(failed.failures));
      }
      await this.putMeta({ ...stored, failures: 0, lastFailure: 0 });
      await this.hold(raw);
    });
    if (this.meta?.v !== layoutVersion) await this.convert();
  }

  /** Changes the auto-lock time and the erase setting; only what is given. */
  async setOptions(options: LockOptions): Promise<void> {
    const { meta } = this.unlocked();
    const next: VaultMeta = { ...meta };
    if (options.autoLock !== undefined) next.autoLock = options.autoLock;
    if (options.wipeAfterFailures !== undefined) next.wipeAfterFailures = options.wipeAfterFailures;
    await this.withWriteLock(() => this.putMeta(next));
    this.setting.channel?.postMessage("changed");
  }

  currentMeta(): VaultMeta | null {
    return this.meta;
  }

  /**
   * Another window changed the meta (the passcode turned off, the lock choices): read it again, so
   * this window neither locks by a passcode that is gone nor writes its old meta back; a vault
   * sealed under the host's key again opens here too.
   */
  private async reread(): Promise<void> {
    if (!this.meta) return;
    await this.open(this.meta.userId).catch(() => undefined);
  }

  private now(): number {
    return (this.setting.now ?? Date.now)();
  }

  private async passcodeKey(passcode: string, salt: Uint8Array, kdf: KdfParams): Promise<CryptoKey> {
    const raw = await (this.setting.derivePasscode ?? deriveInWorker)(passcode, salt, kdf);
    try {
      return await importAesKey(raw);
    } finally {
      raw.fill(0);
    }
  }

  private async putMeta(meta: VaultMeta): Promise<void> {
    try {
      await this.db.put([["meta", meta]]);
    } catch {
      throw new VaultError("vault: not saved");
    }
    this.meta = meta;
  }

  private unlocked(): { key: CryptoKey; meta: VaultMeta } {
    if (!this.storeKey || !this.meta) throw new VaultError("vault: locked");
    return { key: this.storeKey, meta: this.meta };
  }

  /** The plaintext of a stored entry, null when there is none; an entry that does not open under its own place is damaged. */
  private async openEntry(entryKey: string, sealed: unknown): Promise<Uint8Array | null> {
    if (sealed === undefined) return null;
    const { key, meta } = this.unlocked();
    return this.openSealed(key, entryKey, sealed, meta.userId);
  }

  private async openSealed(key: CryptoKey, entryKey: string, sealed: unknown, userId: string): Promise<Uint8Array> {
    if (!(sealed instanceof Uint8Array)) throw new VaultError("vault: damaged");
    try {
      return await unseal(key, sealed, entryLabel(entryKey, userId));
    } catch {
      throw new VaultError("vault: damaged");
    }
  }

  private async sealEntries(entries: readonly PlainEntry[]): Promise<[string, unknown][]> {
    const { key, meta } = this.unlocked();
    return Promise.all(
      entries.map(async ([entryKey, plain]): Promise<[string, unknown]> => [entryKey, await seal(key, plain, entryLabel(entryKey, meta.userId))]),
    );
  }

  private keyedSource(who: Who, name: KeyedName) {
    const prefix = keyedPrefix(who, name);
    const parse = (plain: Uint8Array | null) => (plain === null ? undefined : (JSON.parse(fromUtf8(plain)) as unknown));
    return {
      get: async (key: string) => {
        const entryKey = keyedKey(who, name, key);
        return parse(await this.openEntry(entryKey, await this.db.get(entryKey)));
      },
      all: async () => {
        const stored = await this.db.getPrefixed(prefix);
        const values = await Promise.all(stored.map(([entryKey, sealed]) => this.openEntry(entryKey, sealed)));
        return new Map(stored.map(([entryKey], i) => [memberKeyOf(entryKey, prefix), parse(values[i]!)]));
      },
    };
  }

  /** A vault of the first layout: its one record becomes today's entries, in one transaction with the new meta. */
  private convert(): Promise<void> {
    return this.withWriteLock(async () => {
      const meta = await this.db.get("meta");
      if (!isMeta(meta) || meta.v === layoutVersion) {
        if (isMeta(meta)) this.meta = meta;
        return;
      }
      const sealed = await this.db.get("data");
      let entries: PlainEntry[] = [];
      if (sealed !== undefined) {
        const { key } = this.unlocked();
        if (!(sealed instanceof Uint8Array)) throw new VaultError("vault: damaged");
        let plain: Uint8Array;
        try {
          plain = await unseal(key, sealed, firstLayoutLabel(meta.userId));
        } catch {
          throw new VaultError("vault: damaged");
        }
        await this.setting.loadCore();
        entries = convertFirstLayout(JSON.parse(fromUtf8(plain)) as unknown);
        plain.fill(0);
      }
      const converted: VaultMeta = { ...meta, v: layoutVersion };
      const sealedEntries = await this.sealEntries(entries);
      for (const [, plain] of entries) plain.fill(0);
      await this.db.change([["meta", converted], ...sealedEntries], ["data"]);
      this.meta = converted;
    });
  }

  private async hold(raw: Uint8Array): Promise<void> {
    this.storeKey = await importAesKey(raw);
    this.rawStoreKey = raw;
    this.notify("unlocked");
  }

  private forget(reason: "locked" | "missing", notify = true): void {
    this.rawStoreKey?.fill(0);
    this.rawStoreKey = null;
    this.storeKey = null;
    if (reason === "missing") this.meta = null;
    if (notify) this.notify(reason);
  }

  private notify(status: VaultStatus): void {
    for (const listener of this.listeners) listener(status);
  }
}
