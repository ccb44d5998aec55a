// Messages found by the chat list's search field: at once in what this device holds for each
// chat (the cached newest entries and the pages read so far), then in each chat's whole history
// as the engine reads it from the archive. A chosen hit opens its chat at the message.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import { previewText } from "../messaging/content";
import { reduceThread } from "../messaging/history/thread";
import type { ThreadMessage } from "../messaging/history/thread";
import type { Chat, HistoryEntry } from "../messaging/types";
import type { TimeForm } from "./chat-list";
import { timeForm } from "./chat-list";

/** Shorter queries find nothing: one letter would match most messages. */
export const minQueryLength = 2;
/** Hits shown, newest first. */
export const hitLimit = 40;
/** The whole-history search waits until typing pauses this long. */
export const archiveSearchAfterMs = 300;
/** Characters of context a snippet keeps before the match. */
const contextBefore = 24;
/** A snippet's length at most. */
const snippetLength = 90;

export interface MessageHit {
  chatId: string;
  messageId: string;
  /** What the chat is called comes from these, as for its row. */
  kind: "self" | "direct" | "group";
  username: string;
  name: string | null;
  /** The message's plain text around the match. */
  snippet: string;
  /** Where the match stands in the snippet (null when the match lies in markup the plain text drops). */
  match: { start: number; end: number } | null;
  at: number;
  time: TimeForm;
}

export interface MessageSearchState {
  /** The query as the search field holds it. */
  query: string;
  hits: readonly MessageHit[];
  /** The whole-history search of this query is still running. */
  searching: boolean;
}

/** The query as searched: trimmed and lower-cased; null when too short to search. */
export function searchNeedle(query: string): string | null {
  const needle = query.trim().toLowerCase();
  return needle.length < minQueryLength ? null : needle;
}

/** A chat's messages with their edits applied, and their lower-cased texts, worked out once per list of entries. */
interface Searchable {
  messages: readonly ThreadMessage[];
  lower: readonly string[];
}
export type SearchMemo = WeakMap<readonly HistoryEntry[], Searchable>;

function searchable(entries: readonly HistoryEntry[], myUserId: string, memo: SearchMemo): Searchable {
  let found = memo.get(entries);
  if (!found) {
    const messages = reduceThread(entries, myUserId).messages;
    found = { messages, lower: messages.map((m) => m.text.toLowerCase()) };
    memo.set(entries, found);
  }
  return found;
}

/** Messages of the given entries (chat id → entries) whose text holds the needle, newest first, at most `limit`. */
export function searchEntries(
  entries: ReadonlyMap<string, readonly HistoryEntry[]>,
  needle: string,
  myUserId: string,
  limit = hitLimit,
  memo: SearchMemo = new WeakMap(),
): ThreadMessage[] {
  const hits: ThreadMessage[] = [];
  for (const list of entries.values()) {
    const { messages, lower } = searchable(list, myUserId, memo);
    for (let i = 0; i < messages.length; i++) if (lower[i]!.includes(needle)) hits.push(messages[i]!);
  }
  return hits.sort((a, b) => b.at - a.at).slice(0, limit);
}

/** The plain text of a message cut around the first match, with "…" where it was cut. */
export function snippetOf(text: string, needle: string): Pick<MessageHit, "snippet" | "match"> {
  const plain = previewText(text);
  const at = plain.toLowerCase().indexOf(needle);
  let from = 0;
  if (at > contextBefore) {
    // From the first word that starts within the context, else mid-word.
    const space = plain.indexOf(" ", at - contextBefore);
    from = space >= 0 && space < at ? space + 1 : at - contextBefore;
  }
  const head = from > 0 ? "…" : "";
  const end = Math.max(from + snippetLength, at + needle.length);
  const body = plain.slice(from, end);
  const snippet = head + body + (end < plain.length ? "…" : "");
  return { snippet, match: at < 0 ? null : { start: head.length + at - from, end: head.length + at - from + needle.length } };
}

/** Both lists merged without repeats (the first list's copy wins), newest first, at most `limit`. */
export function mergeHits(first: readonly ThreadMessage[], second: readonly ThreadMessage[], limit = hitLimit): ThreadMessage[] {
  const seen = new Set(first.map((m) => `${m.chatId}|${m.messageId}`));
  return [...first, ...second.filter((m) => !seen.has(`${m.chatId}|${m.messageId}`))].sort((a, b) => b.at - a.at).slice(0, limit);
}

export interface MessageSearchSetting {
  /** The chats and the entries the page holds for them now. */
  chats(): readonly Chat[];
  entries(): ReadonlyMap<string, readonly HistoryEntry[]>;
  names(): ReadonlyMap<string, string>;
  myUserId(): string | null;
  /** The engine's search over whole chats; null while the engine is not running. */
  searchHistory(): ((chatIds: readonly string[], query: string) => Promise<ThreadMessage[]>) | null;
  selectChat(chatId: string): Promise<void>;
  now(): number;
}

/** The search field's messages, and the message a chosen hit asks the opened chat to show. */
export class MessageSearch {
  private readonly current = signal<MessageSearchState>({ query: "", hits: [], searching: false });
  private readonly wanted = signal<{ chatId: string; messageId: string } | null>(null);
  private readonly memo: SearchMemo = new WeakMap();
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** Counts queries, so an answer for an earlier one is dropped. */
  private round = 0;

  readonly state: ReadonlySignal<MessageSearchState> = this.current;
  /** The message the open chat should scroll to, until it takes it. */
  readonly target: ReadonlySignal<{ chatId: string; messageId: string } | null> = this.wanted;

  constructor(private readonly setting: MessageSearchSetting) {}

  /** The search field changed: hits from what the page holds now, the whole histories' after a pause. */
  setQuery(query: string): void {
    const round = ++this.round;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const needle = searchNeedle(query);
    const me = this.setting.myUserId();
    if (needle === null || me === null) {
      this.current.value = { query, hits: [], searching: false };
      return;
    }
    const local = searchEntries(this.setting.entries(), needle, me, hitLimit, this.memo);
    const search = this.setting.searchHistory();
    this.current.value = { query, hits: this.describe(local, needle), searching: search !== null };
    if (!search) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      const chatIds = this.setting.chats().map((c) => c.id);
      void search(chatIds, query).then(
        (found) => {
          if (round !== this.round) return;
          // The page may have taken in new messages meanwhile; they count too.
          const now = searchEntries(this.setting.entries(), needle, me, hitLimit, this.memo);
          this.current.value = { query, hits: this.describe(mergeHits(now, found), needle), searching: false };
        },
        () => {
          if (round === this.round) this.current.value = { ...this.current.value, searching: false };
        },
      );
    }, archiveSearchAfterMs);
  }

  /** Opens the hit's chat and asks it to show the message. */
  async open(hit: Pick<MessageHit, "chatId" | "messageId">): Promise<void> {
    this.wanted.value = { chatId: hit.chatId, messageId: hit.messageId };
    await this.setting.selectChat(hit.chatId);
  }

  /** The open chat takes the message it should show, once. */
  take(chatId: string): string | null {
    const wanted = this.wanted.peek();
    if (wanted?.chatId !== chatId) return null;
    this.wanted.value = null;
    return wanted.messageId;
  }

  /** Drops every decrypted hit (the vault locked or the page signs out). */
  clear(): void {
    this.round++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.current.value = { query: "", hits: [], searching: false };
    this.wanted.value = null;
  }

  private describe(messages: readonly ThreadMessage[], needle: string): MessageHit[] {
    const chats = new Map(this.setting.chats().map((c) => [c.id, c]));
    const names = this.setting.names();
    const now = this.setting.now();
    const hits: MessageHit[] = [];
    for (const m of messages) {
      const chat = chats.get(m.chatId);
      if (!chat) continue;
      hits.push({
        chatId: m.chatId,
        messageId: m.messageId,
        kind: chat.kind === "self" ? "self" : chat.kind === "group" ? "group" : "direct",
        username: chat.peer?.username ?? "",
        name: chat.peer ? (names.get(chat.peer.id) ?? null) : null,
        ...snippetOf(m.text, needle),
        at: m.at,
        time: timeForm(m.at, now),
      });
    }
    return hits;
  }
}
