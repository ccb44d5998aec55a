import type { LocalCache } from "../../platform/store/cache";
import { noteFileOwners } from "../../files/file-owners";
import type { Runtime } from "../runtime";
import type { Chat, HistoryEntry, PersonaId } from "../types";
import { queuedIn, unionByMessage } from "./queued";

/** Whether an entry's lifetime has run out. */
export const expired = (entry: Pick<HistoryEntry, "exp">, now: number): boolean => entry.exp !== undefined && entry.exp <= now;

const isEntry = (value: unknown): value is HistoryEntry =>
  typeof value === "object" &&
  value !== null &&
  typeof (value as HistoryEntry).messageId === "string" &&
  typeof (value as HistoryEntry).at === "number";

/**
 * The chat list and each chat's newest entries in the local cache, for a fast start. Every write
 * goes through one queue; each reads the history key first and does nothing without one; failures
 * are swallowed.
 */
export class HistoryCache {
  private queue: Promise<void> = Promise.resolve();
  // The history key never changes while the vault is open; reading the whole record for it on every
  // write would cost a decryption of the device state each time. Forgotten when the vault locks.
  private key: Uint8Array | null = null;

  private readonly cache: LocalCache;

  constructor(
    private readonly runtime: Runtime,
    /** Whether the chat's identity runs now; running ones remember the chat as theirs. */
    private readonly isActive: (chat: Chat) => boolean,
  ) {
    this.cache = runtime.setting.cache;
  }

  writeList(chats: Chat[]): Promise<void> {
    return this.enqueue((key) => this.cache.writeList(key, chats));
  }

  appendToCache(entry: HistoryEntry): Promise<void> {
    return this.enqueue(async (key) => {
      const stored = await this.cache.readChat(key, entry.chatId);
      if (!Array.isArray(stored)) return;
      const entries = stored.filter(isEntry);
      if (entries.some((e) => e.messageId === entry.messageId)) return;
      const { pending: _pending, ...kept } = entry;
      entries.push(kept);
      entries.sort((a, b) => a.at - b.at);
      await this.cache.writeChat(key, entry.chatId, entries);
    });
  }

  /**
   * Writes the chat's newest page. Cached entries later than the page's newest stay: they arrived
   * while the page was on its way, before the archive had them.
   */
  replaceCache(chatId: string, entries: HistoryEntry[]): Promise<void> {
    return this.enqueue(async (key) => {
      const stored = await this.cache.readChat(key, chatId);
      const newest = Math.max(-Infinity, ...entries.map((e) => e.at));
      const later = Array.isArray(stored) ? stored.filter(isEntry).filter((e) => e.at > newest) : [];
      await this.cache.writeChat(
        key,
        chatId,
        unionByMessage(
          entries.filter((e) => !e.pending),
          later,
        ),
      );
    });
  }

  dropChat(chatId: string): Promise<void> {
    return this.enqueue((key) => this.cache.dropChat(key, chatId));
  }

  async cachedChat(chatId: string): Promise<HistoryEntry[] | null> {
    return (await this.cachedChats([chatId])).get(chatId) ?? null;
  }

  /**
   * The cached entries of each chat (null for a chat with none), read side by side; each identity's
   * upload queue is read once for all its chats, as a start reads every chat of the list.
   */
  async cachedChats(chatIds: readonly string[]): Promise<Map<string, HistoryEntry[] | null>> {
    await this.queue;
    const found = new Map<string, HistoryEntry[] | null>(chatIds.map((chatId) => [chatId, null]));
    const key = await this.historyKey();
    if (!key) return found;
    const queues = new Map<PersonaId, Promise<Map<string, unknown>>>();
    const queueOf = (persona: PersonaId) => {
      let queue = queues.get(persona);
      if (!queue) {
        queue = this.runtime
          .recordOf(persona)
          .read()
          .then((record) => record.pendingArchive.all())
          .catch(() => new Map<string, unknown>());
        queues.set(persona, queue);
      }
      return queue;
    };
    const now = this.runtime.now();
    const stored = this.cache.readChats(key, chatIds);
    await Promise.all(
      chatIds.map(async (chatId, i) => {
        const persona = this.runtime.personaOf(chatId);
        // The upload queue holds what arrived last even when the page ended before its cache write.
        const [cached, queue] = await Promise.all([stored.then((all) => all[i]), queueOf(persona)]);
        const queued = await queuedIn(queue, chatId, key);
        if (!Array.isArray(cached) && queued.length === 0) return;
        const entries = unionByMessage(Array.isArray(cached) ? cached.filter(isEntry) : [], queued).filter((e) => !expired(e, now));
        for (const entry of entries) noteFileOwners(entry.files, persona);
        found.set(chatId, entries);
      }),
    );
    return found;
  }

  async cachedChatList(): Promise<Chat[]> {
    await this.queue;
    const key = await this.historyKey();
    if (!key) return [];
    const stored = await this.cache.readList(key);
    if (!Array.isArray(stored)) return [];
    return (stored as Chat[]).filter((chat) => typeof chat === "object" && chat !== null && this.isActive(chat));
  }

  /** Drops the remembered history key (the vault was locked or wiped). */
  forget(): void {
    this.key = null;
  }

  private async historyKey(): Promise<Uint8Array | null> {
    if (this.key) return this.key;
    try {
      this.key = (await this.runtime.recordOf(null).read()).historyKey;
    } catch {
      this.key = null;
    }
    return this.key;
  }

  private enqueue(work: (historyKey: Uint8Array) => Promise<void>): Promise<void> {
    const run = this.queue.then(async () => {
      const key = await this.historyKey();
      if (key) await work(key);
    });
    this.queue = this.runtime.background(() => run);
    return this.queue;
  }
}
