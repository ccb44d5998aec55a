import type { LocalCache } from "../../platform/store/cache";
import { noteFileOwners } from "../../files/file-owners";
import type { Runtime } from "../runtime";
import type { Chat, HistoryEntry, PersonaId } from "../types";
import { queuedIn, unionByMessage } from "./queued";

/** Whether an entry's lifetime has run out. */
export const expired = (entry: Pick<HistoryEntry, "exp">, now: number): boolean => entry.exp !== undefined && entry.exp <= now;

/** Per chat, the summary keeps at least this many of its newest entries, reaching back to its newest message. */
const summaryTail = 10;
/** The summary is written at most this often. */
const summaryEveryMs = 500;

/** What a start draws first: the cached list and each listed chat's newest entries. */
export interface CachedStart {
  chats: Chat[];
  entries: Map<string, HistoryEntry[]>;
  /**
   * Per chat, the times of other people's messages its own record holds before `entries`: the
   * list counts the unread among them as it would from the whole record.
   */
  older: Map<string, number[]>;
}

/** What the summary keeps of one chat. */
interface SummaryChat {
  entries: HistoryEntry[];
  older: number[];
}

/** Summaries written before this one kept bare entry lists, without the times of older messages. */
const summaryVersion = 2;

const isEntry = (value: unknown): value is HistoryEntry =>
  typeof value === "object" &&
  value !== null &&
  typeof (value as HistoryEntry).messageId === "string" &&
  typeof (value as HistoryEntry).at === "number";

const isSummaryChat = (value: unknown): value is SummaryChat =>
  typeof value === "object" &&
  value !== null &&
  Array.isArray((value as SummaryChat).entries) &&
  Array.isArray((value as SummaryChat).older) &&
  (value as SummaryChat).older.every((at) => typeof at === "number");

/**
 * The chat list and each chat's newest entries in the local cache, for a fast start. Every write
 * goes through one queue; each reads the history key first and does nothing without one; failures
 * are swallowed. Beside them, one summary record holds the list and each chat's newest few entries,
 * so the start draws the list after a single read; the per-chat records stay what counts, and the
 * summary is rebuilt from them at each start and kept up to date by every write after it.
 */
export class HistoryCache {
  private queue: Promise<void> = Promise.resolve();
  // The history key never changes while the vault is open; reading the whole record for it on every
  // write would cost a decryption of the device state each time. Forgotten when the vault locks.
  private key: Uint8Array | null = null;

  private readonly cache: LocalCache;
  /** What the summary record holds, once a start has read every listed chat (null until then). */
  private summary: { list: unknown[]; tails: Map<string, SummaryChat> } | null = null;
  /** The vault locked after a start: the summary is written again from the chats' own records at the next change. */
  private rebuild = false;
  private summaryDue: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly runtime: Runtime,
    /** Whether the chat's identity runs now; running ones remember the chat as theirs. */
    private readonly isActive: (chat: Chat) => boolean,
  ) {
    this.cache = runtime.setting.cache;
  }

  writeList(chats: Chat[]): Promise<void> {
    return this.enqueue(async (key) => {
      await this.cache.writeList(key, chats);
      if (this.summary) this.summary.list = chats;
      this.summaryChanged();
    });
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
      this.noteChat(entry.chatId, entries);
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
      const kept = unionByMessage(
        entries.filter((e) => !e.pending),
        later,
      );
      await this.cache.writeChat(key, chatId, kept);
      this.noteChat(chatId, kept);
    });
  }

  dropChat(chatId: string): Promise<void> {
    return this.enqueue(async (key) => {
      await this.cache.dropChat(key, chatId);
      this.noteChat(chatId, null);
    });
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

  /** The list and each chat's newest entries as the summary record holds them; null without a sound one. */
  async cachedSummary(): Promise<CachedStart | null> {
    this.writeSummary();
    await this.queue;
    const key = await this.historyKey();
    if (!key) return null;
    const stored = (await this.cache.readSummary(key)) as { v?: unknown; list?: unknown; chats?: unknown } | null;
    if (typeof stored !== "object" || stored === null || stored.v !== summaryVersion || !Array.isArray(stored.list)) return null;
    if (typeof stored.chats !== "object" || stored.chats === null || Array.isArray(stored.chats)) return null;
    const tails = stored.chats as Record<string, unknown>;
    const chats = this.activeChats(stored.list);
    const now = this.runtime.now();
    const entries = new Map<string, HistoryEntry[]>();
    const older = new Map<string, number[]>();
    for (const chat of chats) {
      const tail = Object.hasOwn(tails, chat.id) ? tails[chat.id] : undefined;
      if (!isSummaryChat(tail)) continue;
      entries.set(
        chat.id,
        tail.entries.filter(isEntry).filter((e) => !expired(e, now)),
      );
      if (tail.older.length > 0) older.set(chat.id, tail.older);
    }
    return { chats, entries, older };
  }

  /**
   * The list and every listed chat's entries read from their own records, as they count; the
   * summary record is written anew from them and kept up to date from here on.
   */
  async cachedStart(): Promise<CachedStart> {
    await this.queue;
    const key = await this.historyKey();
    if (!key) return { chats: [], entries: new Map(), older: new Map() };
    const list = await this.cache.readList(key);
    const chats = this.activeChats(list);
    const found = await this.cachedChats(chats.map((chat) => chat.id));
    const entries = new Map<string, HistoryEntry[]>(chats.map((chat) => [chat.id, found.get(chat.id) ?? []]));
    const tails = new Map<string, SummaryChat>();
    for (const [chatId, chatEntries] of found) if (chatEntries) tails.set(chatId, this.summaryChat(chatEntries));
    this.summary = { list: Array.isArray(list) ? list : [], tails };
    this.rebuild = false;
    this.summaryChanged();
    return { chats, entries, older: new Map() };
  }

  /** Drops the remembered history key (the vault was locked or wiped) and the summary's picture. */
  forget(): void {
    this.key = null;
    this.rebuild ||= this.summary !== null;
    this.summary = null;
    if (this.summaryDue !== null) clearTimeout(this.summaryDue);
    this.summaryDue = null;
  }

  private activeChats(stored: unknown): Chat[] {
    if (!Array.isArray(stored)) return [];
    return (stored as Chat[]).filter((chat) => typeof chat === "object" && chat !== null && this.isActive(chat));
  }

  /**
   * What the summary keeps of a chat: its newest few entries, back to its newest message when
   * changes came after it, and the times of other people's messages before them.
   */
  private summaryChat(entries: readonly HistoryEntry[]): SummaryChat {
    let from = Math.max(0, entries.length - summaryTail);
    while (from > 0 && !entries.slice(from).some((e) => e.op === undefined)) from--;
    const older: number[] = [];
    for (let i = 0; i < from; i++) {
      const entry = entries[i]!;
      if (entry.op === undefined && !entry.pending && !this.runtime.isMine(entry.from)) older.push(entry.at);
    }
    return { entries: entries.slice(from), older };
  }

  /** A chat's cached entries changed (null: dropped). */
  private noteChat(chatId: string, entries: readonly HistoryEntry[] | null): void {
    if (this.summary) {
      if (entries) this.summary.tails.set(chatId, this.summaryChat(entries));
      else this.summary.tails.delete(chatId);
    }
    this.summaryChanged();
  }

  /**
   * Writes the summary a moment after a change, once for the run of changes in between: a first
   * start fills a thousand chats one page at a time, and each write seals the whole summary.
   */
  private summaryChanged(): void {
    if ((!this.summary && !this.rebuild) || this.summaryDue !== null) return;
    this.summaryDue = setTimeout(() => this.writeSummary(), summaryEveryMs);
  }

  private writeSummary(): void {
    if (this.summaryDue === null) return;
    clearTimeout(this.summaryDue);
    this.summaryDue = null;
    void this.enqueue(async (key) => {
      const summary = this.summary ?? (this.rebuild ? await this.summaryFromRecords(key) : null);
      if (summary) await this.cache.writeSummary(key, { v: summaryVersion, list: summary.list, chats: Object.fromEntries(summary.tails) });
    });
  }

  /** The summary's picture read again from the list's and the chats' own records. */
  private async summaryFromRecords(key: Uint8Array): Promise<{ list: unknown[]; tails: Map<string, SummaryChat> }> {
    const stored = await this.cache.readList(key);
    const list = Array.isArray(stored) ? stored : [];
    const chatIds = list.flatMap((chat: Partial<Chat> | null) => (typeof chat?.id === "string" ? [chat.id] : []));
    const records = await this.cache.readChats(key, chatIds);
    const tails = new Map<string, SummaryChat>();
    records.forEach((record, i) => {
      if (Array.isArray(record)) tails.set(chatIds[i]!, this.summaryChat(record.filter(isEntry)));
    });
    const picture = { list, tails };
    // The vault may have locked again while these were read: nothing decrypted stays then.
    if (this.key !== key) return picture;
    this.summary = picture;
    this.rebuild = false;
    return picture;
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
