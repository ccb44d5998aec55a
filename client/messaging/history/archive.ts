import { noteFileOwners } from "../../files/file-owners";
import { fromBase64Url, toBase64Url } from "../../platform/bytes";
import type { VaultRecord } from "../../platform/store/record";
import { queuePosition } from "../../platform/store/record";
import type { HistoryCache } from "./cache";
import { expired } from "./cache";
import type { Runtime } from "../runtime";
import type { HistoryEntry, PersonaId } from "../types";
import { openEntries, sealEntry } from "./seal";
import type { QueuedEntry } from "./queued";
import { isHeld, isQueued, queuedEntries, unionByMessage } from "./queued";

export interface ArchivePage {
  entries: HistoryEntry[];
  next: string | null;
}

const uploadSlice = 100;
const pageSize = 50;
const maxPages = 200;

/**
 * Appends sealed copies of the entries to the record's archive queue. Without a history key the
 * entries are held as they are, to be sealed once the key arrives.
 */
export async function queueForArchive(record: VaultRecord, entries: readonly HistoryEntry[]): Promise<void> {
  const key = record.historyKey;
  for (const entry of entries) {
    const { pending: _pending, ...kept } = entry;
    const queued = key
      ? { chatId: entry.chatId, messageId: entry.messageId, blob: toBase64Url(await sealEntry(key, kept)) }
      : { chatId: entry.chatId, messageId: entry.messageId, entry: kept };
    record.pendingArchive.set(queuePosition(record.archiveNext++), queued);
  }
}

/** Seals the held entries of the queue in their places, once the record has the history key; whether any were. */
async function sealHeld(record: VaultRecord): Promise<boolean> {
  const key = record.historyKey;
  if (!key) return false;
  let sealed = false;
  for (const [position, item] of await record.pendingArchive.all()) {
    if (!isHeld(item)) continue;
    record.pendingArchive.set(position, { chatId: item.chatId, messageId: item.messageId, blob: toBase64Url(await sealEntry(key, item.entry)) });
    sealed = true;
  }
  return sealed;
}

/** Takes the chat's entries out of the queue: all of them, or those of one message. */
export async function unqueueChat(record: VaultRecord, chatId: string, messageId?: string): Promise<void> {
  for (const [position, e] of await record.pendingArchive.all())
    if ((isQueued(e) || isHeld(e)) && e.chatId === chatId && (messageId === undefined || e.messageId === messageId))
      record.pendingArchive.delete(position);
}

/** The archive on the service: the upload queue, pages, whole chats and deletions. */
export class Archive {
  private readonly uploads = new Map<PersonaId, Promise<void>>();

  constructor(
    private readonly runtime: Runtime,
    private readonly cache: HistoryCache,
  ) {}

  /** Uploads the queue of one identity (or of all); one upload at a time per identity. */
  async uploadArchive(persona?: PersonaId): Promise<void> {
    const personas = persona === undefined ? this.runtime.personaIds() : [persona];
    await Promise.all(personas.map((p) => this.uploadOne(p)));
  }

  private uploadOne(persona: PersonaId): Promise<void> {
    const previous = this.uploads.get(persona) ?? Promise.resolve();
    // The next upload runs after the previous one, whether that one failed or not.
    const upload = () => this.runUpload(persona);
    const run = previous.then(upload, upload);
    this.uploads.set(persona, run);
    void this.runtime.background(() =>
      run.finally(() => {
        if (this.uploads.get(persona) === run) this.uploads.delete(persona);
      }),
    );
    return run;
  }

  private async runUpload(persona: PersonaId): Promise<void> {
    const store = this.runtime.recordOf(persona);
    const stored = await store.withWriteLock(async () => {
      const record = await store.read();
      if (await sealHeld(record)) await store.write(record);
      return [...(await record.pendingArchive.all())];
    });
    const queued = stored.filter(([, e]) => isQueued(e)) as [string, QueuedEntry][];
    if (queued.length === 0) return;
    const sent: string[] = [];
    for (let i = 0; i < queued.length; i += uploadSlice) {
      const slice = queued.slice(i, i + uploadSlice);
      await this.runtime.call(persona, "POST", "/v1/archive", { body: { entries: slice.map(([, e]) => e) } });
      sent.push(...slice.map(([position]) => position));
    }
    await store.update((record) => {
      for (const position of sent) record.pendingArchive.delete(position);
      return { record, result: undefined };
    });
  }

  async fetchArchivePage(chatId: string, cursor: string | null = null): Promise<ArchivePage> {
    const persona = this.runtime.personaOf(chatId);
    const record = await this.runtime.recordOf(persona).read();
    const { historyKey } = record;
    // Without the key there is no archive to read; what arrived meanwhile is held in the queue.
    if (!historyKey) return { entries: cursor === null ? await this.heldPage(record, chatId) : [], next: null };
    await this.runtime.background(() => this.uploadOne(persona));
    const query: Record<string, string | number> = { chatId, limit: pageSize };
    if (cursor !== null) query["before"] = cursor;
    const answer = await this.runtime.call<{ entries?: { messageId: string; blob: string }[]; nextCursor?: string | null }>(
      persona,
      "GET",
      "/v1/archive",
      { query },
    );
    const now = this.runtime.now();
    // A blob that cannot be read or opened is skipped.
    const blobs = (answer?.entries ?? []).flatMap((item) => {
      try {
        return [{ messageId: item.messageId, blob: fromBase64Url(item.blob) }];
      } catch {
        return [];
      }
    });
    let entries = (await openEntries(historyKey, chatId, blobs)).filter((e): e is HistoryEntry => e !== null && !expired(e, now));
    entries.reverse();
    if (cursor === null) {
      // What the upload has not brought to the service yet belongs to the newest page too: without
      // it, a failed upload would leave a message the thread showed out of it and out of the cache.
      const queued = await queuedEntries(await this.runtime.recordOf(persona).read(), chatId, historyKey);
      entries = unionByMessage(
        entries,
        queued.filter((e) => !expired(e, now)),
      );
      void this.cache.replaceCache(chatId, entries);
    }
    for (const entry of entries) noteFileOwners(entry.files, persona);
    return { entries, next: answer?.nextCursor ?? null };
  }

  private async heldPage(record: VaultRecord, chatId: string): Promise<HistoryEntry[]> {
    const now = this.runtime.now();
    const entries = unionByMessage([], await queuedEntries(record, chatId, null)).filter((e) => !expired(e, now));
    for (const entry of entries) noteFileOwners(entry.files, this.runtime.personaOf(chatId));
    return entries;
  }

  async fetchWholeChat(chatId: string): Promise<HistoryEntry[]> {
    let all: HistoryEntry[] = [];
    let cursor: string | null = null;
    for (let pages = 0; pages < maxPages; pages++) {
      const page = await this.fetchArchivePage(chatId, cursor);
      all = [...page.entries, ...all];
      if (page.next === null) break;
      cursor = page.next;
    }
    return all;
  }

  async deleteFromArchive(chatId: string, messageIds: string[]): Promise<void> {
    await this.runtime.call(this.runtime.personaOf(chatId), "POST", "/v1/archive/delete", { body: { chatId, messageIds } });
    await this.cache.dropChat(chatId);
    for (const messageId of messageIds) this.runtime.bus.emit("revoked", { chatId, messageId });
  }
}
