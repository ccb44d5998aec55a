import { fromBase64Url } from "../../platform/bytes";
import type { VaultRecord } from "../../platform/store/record";
import type { HistoryEntry } from "../types";
import { openEntry } from "./seal";

/** One entry of an identity's upload queue: a sealed history entry not yet on the service. */
export interface QueuedEntry {
  chatId: string;
  messageId: string;
  blob: string;
}

/**
 * An entry that arrived while this device had no history key: kept in the vault as it is until
 * the key arrives and seals it into the queue, since the message can never be decrypted again.
 */
export interface HeldEntry {
  chatId: string;
  messageId: string;
  entry: HistoryEntry;
}

export function isQueued(value: unknown): value is QueuedEntry {
  const e = value as Partial<QueuedEntry> | null;
  return typeof e === "object" && e !== null && typeof e.chatId === "string" && typeof e.messageId === "string" && typeof e.blob === "string";
}

export function isHeld(value: unknown): value is HeldEntry {
  const e = value as Partial<HeldEntry> | null;
  if (typeof e !== "object" || e === null || typeof e.chatId !== "string" || typeof e.messageId !== "string") return false;
  const entry = e.entry as Partial<HistoryEntry> | undefined;
  return typeof entry === "object" && entry !== null && entry.messageId === e.messageId && entry.chatId === e.chatId && typeof entry.at === "number";
}

/**
 * The chat's entries still waiting in the record's upload queue: the held ones, and with the
 * history key the sealed ones, opened (ones that fail to open are left out).
 */
export async function queuedEntries(record: VaultRecord, chatId: string, historyKey: Uint8Array | null): Promise<HistoryEntry[]> {
  return queuedIn(await record.pendingArchive.all(), chatId, historyKey);
}

/** The chat's entries among the items of an upload queue already read, as `queuedEntries` answers them. */
export async function queuedIn(queue: Map<string, unknown>, chatId: string, historyKey: Uint8Array | null): Promise<HistoryEntry[]> {
  const entries: HistoryEntry[] = [];
  for (const item of queue.values()) {
    if (isHeld(item) && item.chatId === chatId) entries.push(item.entry);
    if (!historyKey || !isQueued(item) || item.chatId !== chatId) continue;
    try {
      entries.push(await openEntry(historyKey, chatId, item.messageId, fromBase64Url(item.blob)));
    } catch {
      // as a blob of the archive that cannot be opened
    }
  }
  return entries;
}

/** The entries with those of `more` whose message ids they lack, in ascending `at` order. */
export function unionByMessage(entries: readonly HistoryEntry[], more: readonly HistoryEntry[]): HistoryEntry[] {
  const present = new Set(entries.map((e) => e.messageId));
  return [...entries, ...more.filter((e) => !present.has(e.messageId))].sort((a, b) => a.at - b.at);
}
