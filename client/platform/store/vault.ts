import { randomBytes, sameBytes, utf8 } from "../bytes";
import { importAesKey, seal, unseal } from "../aead";
import type { LockManagerLike } from "../locks";
import { withLock } from "../locks";
import { KeyValueDb } from "./idb";
import { emptyRecord } from "./record";
import type { VaultRecord } from "./record";
import { RecordText } from "./record-text";
import type { RecordJson } from "./record-text";

export const vaultDbName = "corvane-vault";
export const cacheDbName = "nalvek-cache";
const vaultWriteLock = "cv-vault-write";
export const vaultChannelName = "cv-vault";

export type VaultStatus = "unlocked" | "locked" | "missing";

export interface VaultMeta {
  v: 1;
  userId: string;
  mode: "device" | "passcode";
  keychain?: true;
  wrapped: Uint8Array;
  failures: number;
  lastFailure: number;
  autoLock: number;
  wipeAfterFailures: boolean;
  salt?: Uint8Array;
  kdf?: { t: number; m: number; p: number };
}

/** Errors of the vault; the message is the system's text ("vault: locked", "vault: not saved"). */
export class VaultError extends Error {
  override name = "VaultError";
}

/** What reads, writes and updates one identity's record: the vault itself, or a persona view. */
export interface RecordStore {
  read(): Promise<VaultRecord>;
  write(record: VaultRecord): Promise<void>;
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
  /** Tells other windows of lock and wipe; null where there is no broadcast facility. */
  channel: BroadcastChannel | null;
}

const storeKeyLabel = (userId: string) => utf8(`corvane vault v1 store-key ${userId}`);
const contentsLabel = (userId: string) => utf8(`corvane vault v1 contents ${userId}`);

function isMeta(value: unknown): value is VaultMeta {
  if (typeof value !== "object" || value === null) return false;
  const meta = value as Partial<VaultMeta>;
  return meta.v === 1 && typeof meta.userId === "string" && meta.wrapped instanceof Uint8Array;
}

interface SealedRecord {
  bytes: Uint8Array;
  json: RecordJson;
  /** The store key it was sealed under. */
  key: CryptoKey;
}

/** The encrypted vault: one record per device, sealed under a store key that the host's key wraps. */
export class Vault implements RecordStore {
  private readonly db: KeyValueDb;
  private readonly cacheDb: KeyValueDb;
  private meta: VaultMeta | null = null;
  private storeKey: CryptoKey | null = null;
  private rawStoreKey: Uint8Array | null = null;
  private readonly recordText = new RecordText();
  /** What this window wrote last: finding those very bytes again, a read needs neither decryption nor parsing. */
  private written: { sealed: Uint8Array; json: RecordJson } | null = null;
  private readonly listeners = new Set<(status: VaultStatus) => void>();

  constructor(private readonly setting: VaultSetting) {
    this.db = new KeyValueDb(vaultDbName, setting.factory);
    this.cacheDb = new KeyValueDb(cacheDbName, setting.factory);
    setting.channel?.addEventListener("message", (event) => {
      const notice = (event as MessageEvent<unknown>).data;
      if (notice === "lock") this.forget("locked");
      else if (notice === "wiped") this.forget("missing");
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
      v: 1,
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
      let raw: Uint8Array;
      try {
        raw = await unseal(await this.setting.hostKey(), stored.wrapped, storeKeyLabel(userId));
      } catch {
        throw new VaultError("vault: damaged");
      }
      await this.hold(raw);
    }
    return this.status();
  }

  async read(): Promise<VaultRecord> {
    const { key, meta } = this.unlocked();
    const sealed = await this.db.get("data");
    if (sealed === undefined) return emptyRecord();
    if (!(sealed instanceof Uint8Array)) throw new VaultError("vault: damaged");
    if (this.written && sameBytes(sealed, this.written.sealed)) return this.written.json.readBack();
    const plain = await unseal(key, sealed, contentsLabel(meta.userId));
    return this.recordText.fromJson(plain);
  }

  async write(record: VaultRecord): Promise<void> {
    const sealed = await this.sealRecord(record);
    await this.db.put([["data", sealed.bytes]]);
    this.remember(sealed);
  }

  update<T>(change: RecordUpdate<T>): Promise<T> {
    return updateRecord(this, change);
  }

  withWriteLock<T>(work: () => Promise<T>): Promise<T> {
    return withLock(this.setting.locks, vaultWriteLock, work);
  }

  /** Writes meta and record together, as the passcode operations need: all or nothing. */
  async writeTogether(meta: VaultMeta, record: VaultRecord): Promise<void> {
    const sealed = await this.sealRecord(record, meta.userId);
    try {
      await this.db.put([
        ["meta", meta],
        ["data", sealed.bytes],
      ]);
    } catch {
      throw new VaultError("vault: not saved");
    }
    this.meta = meta;
    this.remember(sealed);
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

  currentMeta(): VaultMeta | null {
    return this.meta;
  }

  private unlocked(): { key: CryptoKey; meta: VaultMeta } {
    if (!this.storeKey || !this.meta) throw new VaultError("vault: locked");
    return { key: this.storeKey, meta: this.meta };
  }

  private async sealRecord(record: VaultRecord, userId?: string): Promise<SealedRecord> {
    const { key, meta } = this.unlocked();
    const json = this.recordText.toJson(record);
    return { bytes: await seal(key, json.bytes, contentsLabel(userId ?? meta.userId)), json, key };
  }

  /** Keeps a stored record for reading back, unless the keys were forgotten while it was being stored. */
  private remember(sealed: SealedRecord): void {
    if (sealed.key === this.storeKey) this.written = { sealed: sealed.bytes, json: sealed.json };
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
    this.recordText.forget();
    this.written = null;
    if (reason === "missing") this.meta = null;
    if (notify) this.notify(reason);
  }

  private notify(status: VaultStatus): void {
    for (const listener of this.listeners) listener(status);
  }
}
