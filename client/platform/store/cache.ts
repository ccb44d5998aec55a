import { asBytes, fromUtf8, sameBytes, utf8 } from "../bytes";
import { ivLength } from "../aead";
import { randomBytes } from "../bytes";
import { KeyValueDb } from "./idb";
import { cacheDbName } from "./vault";

const cachedMessagesPerChat = 50;
const cacheKeyInfo = utf8("nalvek device cache v1");

interface CacheValue {
  iv: Uint8Array;
  ct: Uint8Array;
}

function isCacheValue(value: unknown): value is CacheValue {
  const v = value as Partial<CacheValue> | null;
  return typeof v === "object" && v !== null && v.iv instanceof Uint8Array && v.ct instanceof Uint8Array;
}

/**
 * Encrypted copies of the chat list and each chat's newest messages, for a fast start, and a
 * summary of both in one record (rebuilt from them when it is missing or damaged). The cache
 * is a convenience: every failure reads as "nothing cached" and writes fail silently.
 */
export class LocalCache {
  private readonly db: KeyValueDb;
  private derived: { historyKey: Uint8Array; key: Promise<CryptoKey> } | null = null;
  private fetchedSummary: Promise<unknown> | null = null;

  constructor(factory: IDBFactory) {
    this.db = new KeyValueDb(cacheDbName, factory);
  }

  readList(historyKey: Uint8Array): Promise<unknown> {
    return this.read(historyKey, "list");
  }

  writeList(historyKey: Uint8Array, list: unknown): Promise<void> {
    return this.write(historyKey, "list", list);
  }

  /**
   * Starts reading the sealed summary (and opening the database, slow on its first use) while the
   * page is still opening the vault; the next `readSummary` takes it unless a write came between.
   */
  prefetchSummary(): void {
    this.fetchedSummary ??= this.db.get("summary").catch(() => undefined);
  }

  /** One record with the list and each chat's newest entries, so a start draws the list after one read. */
  async readSummary(historyKey: Uint8Array): Promise<unknown> {
    const fetched = this.fetchedSummary;
    this.fetchedSummary = null;
    return fetched ? this.open(historyKey, "summary", await fetched) : this.read(historyKey, "summary");
  }

  writeSummary(historyKey: Uint8Array, summary: unknown): Promise<void> {
    this.fetchedSummary = null;
    return this.write(historyKey, "summary", summary);
  }

  readChat(historyKey: Uint8Array, chatId: string): Promise<unknown> {
    return this.read(historyKey, `chat:${chatId}`);
  }

  /** Several chats' entries (null where none), read in one transaction, as a start reads every chat of the list. */
  async readChats(historyKey: Uint8Array, chatIds: readonly string[]): Promise<unknown[]> {
    const keys = chatIds.map((chatId) => `chat:${chatId}`);
    const values = await this.db.getMany(keys).catch(() => keys.map(() => undefined));
    return Promise.all(values.map((value, i) => this.open(historyKey, keys[i]!, value)));
  }

  writeChat(historyKey: Uint8Array, chatId: string, entries: readonly unknown[]): Promise<void> {
    return this.write(historyKey, `chat:${chatId}`, entries.slice(-cachedMessagesPerChat));
  }

  async dropChat(_historyKey: Uint8Array, chatId: string): Promise<void> {
    await this.db.delete(`chat:${chatId}`).catch(() => undefined);
  }

  async clear(): Promise<void> {
    this.forget();
    this.fetchedSummary = null;
    await this.db.destroy().catch(() => undefined);
  }

  /** Drops the copy of the history key and the cache key derived from it (the vault locked or went). */
  forget(): void {
    this.derived?.historyKey.fill(0);
    this.derived = null;
  }

  private cacheKey(historyKey: Uint8Array): Promise<CryptoKey> {
    if (this.derived && sameBytes(this.derived.historyKey, historyKey)) return this.derived.key;
    const key = (async () => {
      const material = await crypto.subtle.importKey("raw", asBytes(historyKey), "HKDF", false, ["deriveKey"]);
      return crypto.subtle.deriveKey(
        { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(32), info: cacheKeyInfo },
        material,
        { name: "AES-GCM", length: 256 },
        false,
        ["encrypt", "decrypt"],
      );
    })();
    this.derived = { historyKey: new Uint8Array(historyKey), key };
    key.catch(() => {
      if (this.derived?.key === key) this.derived = null;
    });
    return key;
  }

  private async read(historyKey: Uint8Array, entryKey: string): Promise<unknown> {
    return this.open(historyKey, entryKey, await this.db.get(entryKey).catch(() => undefined));
  }

  private async open(historyKey: Uint8Array, entryKey: string, value: unknown): Promise<unknown> {
    try {
      if (!isCacheValue(value)) return null;
      const plain = await crypto.subtle.decrypt(
        { name: "AES-GCM", iv: asBytes(value.iv), additionalData: utf8(entryKey) },
        await this.cacheKey(historyKey),
        asBytes(value.ct),
      );
      return JSON.parse(fromUtf8(new Uint8Array(plain))) as unknown;
    } catch {
      return null;
    }
  }

  private async write(historyKey: Uint8Array, entryKey: string, value: unknown): Promise<void> {
    try {
      const iv = randomBytes(ivLength);
      const ct = await crypto.subtle.encrypt(
        { name: "AES-GCM", iv, additionalData: utf8(entryKey) },
        await this.cacheKey(historyKey),
        utf8(JSON.stringify(value)),
      );
      await this.db.put([[entryKey, { iv, ct: new Uint8Array(ct) }]]);
    } catch {
      // the cache only speeds up the next start
    }
  }
}
