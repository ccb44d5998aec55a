// The chat list as the chats page shows it: which rows, in which order, what each one says, its
// menu, and the unread total for the window title and the badge. Pure functions of what the
// engine reported, so the rules are tested without a page.
import { isAudioKind, isImageKind, isVideoKind } from "../files/kinds";
import { previewText } from "../messaging/content";
import type { ContactRequest } from "../messaging/directory";
import type { Chat, HistoryEntry, Marks } from "../messaging/types";

/** A typing indicator shows for this long after it arrived. */
export const typingShowsMs = 5_000;
/** Rows older than this show the day and month instead of the weekday. */
export const weekdayWithinMs = 518_400_000;
/** The id the official channel goes by where a chat id is expected (the open chat, deep links). */
export const officialId = "official";

export type ListView = "chats" | "archived";

/** What a row's second line says: the first rule that applies. */
export type RowShows = "request" | "typing" | "text" | "photo" | "video" | "voice" | "file" | "self" | "none" | "requests";

/** How a row's time is written: the hour today, the weekday within six days, else day and month. */
export type TimeForm = "time" | "weekday" | "date";

export type Delivery = "pending" | "sent" | "delivered" | "read";

export type RowAction = "pin" | "unpin" | "mute" | "unmute" | "markRead" | "markUnread" | "archive" | "unarchive" | "delete" | "clear";

export interface ChatRow {
  /** Unique among the rows: the chat id, or "saved", "official", "requests". */
  key: string;
  /** The chat to open; null for Saved Messages before the self chat exists (choosing it makes one) and for the requests row. */
  id: string | null;
  kind: "self" | "direct" | "group" | "official" | "requests";
  /** The peer's username; "" for the self chat, groups and the rows that are not chats. */
  username: string;
  /** The peer's profile name, when this device knows it. */
  name: string | null;
  /** The anonymous profile the chat belongs to (its persona id), null for the account's own chats. */
  persona: string | null;
  shows: RowShows;
  /** The plain preview of the newest message's text ("" when it has none). */
  preview: string;
  /** For the requests row: how many requests wait. */
  count: number;
  lastAt: number | null;
  time: TimeForm | null;
  delivery: Delivery | null;
  unread: number;
  markedUnread: boolean;
  pinned: boolean;
  online: boolean;
  timer: boolean;
  muted: boolean;
  typing: boolean;
  /** The peer asked to chat and the user has not answered. */
  request: boolean;
  selected: boolean;
  /** The row menu's items, in order; empty for rows without a menu. */
  menu: readonly RowAction[];
}

export interface ChatListModel {
  view: ListView;
  rows: readonly ChatRow[];
  /** The "Chats" / "Archived" buttons show. */
  viewButtons: boolean;
  archivedCount: number;
  /** What an empty list says ("pending": nothing yet, the cache is still being read). */
  empty: "none" | "pending" | "noChats" | "noArchived";
}

/** The official channel as the list needs it. */
export interface OfficialSummary {
  /** Its posts, oldest first. */
  posts: readonly { id: string; text: string; at: number }[];
  /** The newest post the user has seen. */
  read: number;
  mutedUntil: string | null;
}

export interface ListSource {
  chats: readonly Chat[];
  entries: ReadonlyMap<string, readonly HistoryEntry[]>;
  /** Per chat, the times of other people's messages the cache holds before `entries` (they count as unread too). */
  older: ReadonlyMap<string, readonly number[]>;
  marks: Readonly<Record<string, Marks>>;
  /** When this device first started the engine: the read mark of chats without one. */
  since: number;
  requests: ReadonlyMap<string, ContactRequest>;
  /** Chat id → the user whose typing indicator shows. */
  typing: ReadonlyMap<string, string>;
  presence: Readonly<Record<string, string>>;
  names: ReadonlyMap<string, string>;
  /** The open chat's id (`officialId` for the official channel). */
  selectedId: string | null;
  /** The first real listing arrived: until then the list holds what the cache had. */
  listed: boolean;
  /** What the cache held was shown, or the first listing arrived: until then an empty list says nothing. */
  known: boolean;
  official: OfficialSummary | null;
  now: number;
  isMine(userId: string): boolean;
}

/** Per chat, what several rules read. */
export interface ChatSummary {
  last: HistoryEntry | undefined;
  /** The plain preview of the last message's text. */
  preview: string;
  unread: number;
  muted: boolean;
  request: boolean;
}

const isMessage = (entry: HistoryEntry): boolean => entry.op === undefined;

export const isMutedAt = (mutedUntil: string | null, now: number): boolean => mutedUntil !== null && Date.parse(mutedUntil) > now;

/** The key of a contact request of the chat's identity with this person. */
export const requestKey = (chat: Pick<Chat, "as">, userId: string): string => (chat.as === null ? userId : `${chat.as}:${userId}`);

export function isRequest(chat: Chat, requests: ReadonlyMap<string, ContactRequest>): boolean {
  return chat.peer !== null && requests.get(requestKey(chat, chat.peer.id))?.direction === "incoming";
}

/** The newest entry that is not a change, with the text of its author's latest edit (edits come after it). */
export function lastMessage(entries: readonly HistoryEntry[] | undefined): HistoryEntry | undefined {
  if (!entries) return undefined;
  let i = entries.length - 1;
  while (i >= 0 && !isMessage(entries[i]!)) i--;
  const last = entries[i];
  if (!last) return undefined;
  let text = last.text;
  for (let j = i + 1; j < entries.length; j++) {
    const op = entries[j]!.op;
    if (op?.kind === "edit" && op.target === last.messageId && entries[j]!.from === last.from) text = op.text;
  }
  return text === last.text ? last : { ...last, text };
}

/** Messages (not changes) of other people after the read mark; 0 for the open chat. */
export function unreadCount(entries: readonly HistoryEntry[] | undefined, read: number, open: boolean, isMine: (userId: string) => boolean): number {
  if (open || !entries) return 0;
  let count = 0;
  for (const entry of entries) if (entry.at > read && isMessage(entry) && !isMine(entry.from) && !entry.pending) count++;
  return count;
}

/** What was worked out of one chat's entries, kept while those entries stay the same array. */
export type SummaryMemo = WeakMap<
  readonly HistoryEntry[],
  { read: number; open: boolean; older: readonly number[]; last: HistoryEntry | undefined; preview: string; unread: number }
>;

const noTimes: readonly number[] = [];

/** Other people's messages before the shown entries that came after the read mark. */
function olderUnread(older: readonly number[], entries: readonly HistoryEntry[], read: number, open: boolean): number {
  if (open || older.length === 0) return 0;
  const before = entries[0]?.at ?? Infinity;
  let count = 0;
  for (const at of older) if (at > read && at < before) count++;
  return count;
}

export function summarise(source: ListSource, memo: SummaryMemo = new WeakMap()): Map<string, ChatSummary> {
  const summaries = new Map<string, ChatSummary>();
  for (const chat of source.chats) {
    const entries = source.entries.get(chat.id) ?? [];
    const read = source.marks[chat.id]?.read ?? source.since;
    const open = chat.id === source.selectedId;
    const older = source.older.get(chat.id) ?? noTimes;
    let known = memo.get(entries);
    if (!known || known.read !== read || known.open !== open || known.older !== older) {
      const last = lastMessage(entries);
      const unread = unreadCount(entries, read, open, source.isMine) + olderUnread(older, entries, read, open);
      known = { read, open, older, last, preview: last ? previewText(last.text) : "", unread };
      memo.set(entries, known);
    }
    summaries.set(chat.id, {
      last: known.last,
      preview: known.preview,
      unread: known.unread,
      muted: isMutedAt(chat.mutedUntil, source.now),
      request: isRequest(chat, source.requests),
    });
  }
  return summaries;
}

export function officialUnread(official: OfficialSummary | null, open: boolean): number {
  if (!official || open) return 0;
  return official.posts.filter((post) => post.at > official.read).length;
}

/**
 * The number in the window title and the badge: unread messages of the chats that are not muted
 * (of all chats with `badgeMuted`), plus the official channel's unless it is open, or muted while
 * `badgeMuted` is off.
 */
export function unreadTotal(source: ListSource, summaries: ReadonlyMap<string, ChatSummary>, badgeMuted: boolean): number {
  let total = 0;
  for (const summary of summaries.values()) if (badgeMuted || !summary.muted) total += summary.unread;
  const official = source.official;
  if (official && (badgeMuted || !isMutedAt(official.mutedUntil, source.now))) total += officialUnread(official, source.selectedId === officialId);
  return total;
}

/** Rank first (self chat, pinned, others); pinned keep the service's order, others go newest first. */
export function orderChats(chats: readonly Chat[], summaries: ReadonlyMap<string, ChatSummary>): Chat[] {
  const rank = (chat: Chat) => (chat.kind === "self" ? 0 : chat.pinned ? 1 : 2);
  return chats
    .map((chat, index) => ({ chat, index, rank: rank(chat), at: summaries.get(chat.id)?.last?.at ?? 0 }))
    .sort((a, b) => a.rank - b.rank || (a.rank === 2 ? b.at - a.at : 0) || a.index - b.index)
    .map(({ chat }) => chat);
}

/** The local calendar day of the last `now` asked about: every row of a list is timed against the same one. */
let today = { now: NaN, start: 0, end: 0 };

export function timeForm(at: number, now: number): TimeForm {
  if (now !== today.now) {
    const day = new Date(now);
    day.setHours(0, 0, 0, 0);
    const start = day.getTime();
    day.setDate(day.getDate() + 1);
    today = { now, start, end: day.getTime() };
  }
  if (at >= today.start && at < today.end) return "time";
  return now - at < weekdayWithinMs ? "weekday" : "date";
}

/** What a message with files and no text shows in place of a preview. */
export function filesShow(entry: HistoryEntry | undefined): "photo" | "video" | "voice" | "file" | null {
  const files = entry?.files;
  if (!files?.length) return null;
  if (files.every((f) => isImageKind(f.kind))) return "photo";
  if (files.every((f) => isVideoKind(f.kind))) return "video";
  if (files.every((f) => isAudioKind(f.kind))) return "voice";
  return "file";
}

/** The mark of the user's own newest message in a direct chat; null otherwise. */
export function deliveryOf(
  chat: Chat,
  last: HistoryEntry | undefined,
  marks: Marks | undefined,
  isMine: (userId: string) => boolean,
): Delivery | null {
  if (chat.kind !== "direct" || !last || !isMine(last.from)) return null;
  if (last.pending) return "pending";
  if (last.at <= (marks?.peerRead ?? 0)) return "read";
  if (last.at <= (marks?.peerDelivered ?? 0)) return "delivered";
  return "sent";
}

/** The row menu, in its order: pin, mute, read state, archive, delete (or clear for the self chat). */
export function rowMenu(chat: Pick<Chat, "kind" | "pinned" | "archived">, unread: number, markedUnread: boolean, muted: boolean): RowAction[] {
  const self = chat.kind === "self";
  const menu: RowAction[] = [chat.pinned ? "unpin" : "pin"];
  if (!self) menu.push(muted ? "unmute" : "mute");
  if (unread > 0 || markedUnread) menu.push("markRead");
  else if (!self) menu.push("markUnread");
  if (!self) menu.push(chat.archived ? "unarchive" : "archive");
  menu.push(self ? "clear" : "delete");
  return menu;
}

const blankRow = (key: string, kind: ChatRow["kind"]): ChatRow => ({
  key,
  id: null,
  kind,
  username: "",
  name: null,
  persona: null,
  shows: "none",
  preview: "",
  count: 0,
  lastAt: null,
  time: null,
  delivery: null,
  unread: 0,
  markedUnread: false,
  pinned: false,
  online: false,
  timer: false,
  muted: false,
  typing: false,
  request: false,
  selected: false,
  menu: [],
});

/** Each chat's row with what it was worked out from, so a list change makes new rows only for the chats it touched. */
export type RowMemo = Map<string, { inputs: readonly unknown[]; row: ChatRow }>;

function keptChatRow(chat: Chat, summary: ChatSummary, source: ListSource, memo: RowMemo): ChatRow {
  const peer = chat.peer?.id;
  const inputs = [
    chat,
    summary.last,
    summary.preview,
    summary.unread,
    summary.muted,
    summary.request,
    chat.id === source.selectedId,
    source.typing.has(chat.id),
    peer === undefined ? undefined : source.names.get(peer),
    peer === undefined ? undefined : source.presence[peer],
    source.marks[chat.id],
    source.now,
    source.isMine,
  ];
  const known = memo.get(chat.id);
  if (known && known.inputs.every((input, i) => input === inputs[i])) return known.row;
  const row = chatRow(chat, summary, source);
  memo.set(chat.id, { inputs, row });
  return row;
}

function chatRow(chat: Chat, summary: ChatSummary, source: ListSource): ChatRow {
  const { last, preview, unread, muted, request } = summary;
  const open = chat.id === source.selectedId;
  const typing = source.typing.has(chat.id);
  const files = filesShow(last);
  const shows: RowShows = request ? "request" : typing ? "typing" : preview !== "" ? "text" : (files ?? (chat.kind === "self" ? "self" : "none"));
  const markedUnread = chat.markedUnread && !open;
  const kind = chat.kind === "self" ? "self" : chat.kind === "group" ? "group" : "direct";
  return {
    key: chat.id,
    id: chat.id,
    kind,
    username: chat.peer?.username ?? "",
    name: chat.peer ? (source.names.get(chat.peer.id) ?? null) : null,
    persona: chat.as,
    shows,
    preview,
    count: 0,
    lastAt: last?.at ?? null,
    time: last ? timeForm(last.at, source.now) : null,
    delivery: deliveryOf(chat, last, source.marks[chat.id], source.isMine),
    unread,
    markedUnread,
    pinned: chat.pinned,
    online: chat.peer !== null && source.presence[chat.peer.id] === "online",
    timer: chat.autoDeleteSeconds > 0,
    muted,
    typing,
    request,
    selected: open,
    menu: rowMenu(chat, unread, chat.markedUnread, muted),
  };
}

function officialRow(official: OfficialSummary, source: ListSource): ChatRow {
  const open = source.selectedId === officialId;
  const newest = official.posts[official.posts.length - 1];
  const unread = officialUnread(official, open);
  const muted = isMutedAt(official.mutedUntil, source.now);
  const preview = newest ? previewText(newest.text) : "";
  const menu: RowAction[] = [muted ? "unmute" : "mute"];
  if (unread > 0) menu.push("markRead");
  return {
    ...blankRow(officialId, "official"),
    id: officialId,
    shows: preview !== "" ? "text" : "none",
    preview,
    lastAt: newest?.at ?? null,
    time: newest ? timeForm(newest.at, source.now) : null,
    unread,
    muted,
    selected: open,
    menu,
  };
}

/** The rows of the view, top to bottom, and what the list around them shows. */
export function chatList(
  source: ListSource,
  view: ListView,
  summaries: ReadonlyMap<string, ChatSummary> = summarise(source),
  memo: RowMemo = new Map(),
): ChatListModel {
  const archived = source.chats.filter((c) => c.archived);
  const inView = orderChats(
    source.chats.filter((c) => c.archived === (view === "archived")),
    summaries,
  );
  const rows: ChatRow[] = [];
  const official = source.listed ? source.official : null;
  let requestsRow = false;
  if (view === "chats") {
    const selfExists = source.chats.some((c) => c.kind === "self" && c.as === null);
    if (source.listed && !selfExists) {
      rows.push({ ...blankRow("saved", "self"), shows: "self", selected: false });
      if (official) rows.push(officialRow(official, source));
    }
    const requests = archived.filter((c) => summaries.get(c.id)?.request).length;
    if (requests > 0) {
      requestsRow = true;
      rows.push({ ...blankRow("requests", "requests"), shows: "requests", count: requests });
    }
    inView.forEach((chat, index) => {
      rows.push(keptChatRow(chat, summaries.get(chat.id)!, source, memo));
      if (index === 0 && chat.kind === "self" && official) rows.push(officialRow(official, source));
    });
  } else {
    for (const chat of inView) rows.push(keptChatRow(chat, summaries.get(chat.id)!, source, memo));
  }
  const empty = inView.length > 0 || requestsRow ? "none" : !source.known ? "pending" : view === "archived" ? "noArchived" : "noChats";
  return { view, rows, viewButtons: archived.length > 0 || view === "archived", archivedCount: archived.length, empty };
}

/** The archived view goes back to "Chats" once no archived chat is left while the list holds chats. */
export function viewAfterChange(view: ListView, chats: readonly Chat[]): ListView {
  return view === "archived" && chats.length > 0 && !chats.some((c) => c.archived) ? "chats" : view;
}
