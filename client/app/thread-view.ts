// The open chat's thread as the screens draw it: messages with their edits, reactions, quotes,
// pins and delivery marks applied, pin notes between them, and the layout (date labels, groups,
// the unread line). Pure, built from what the engine reported.
import { previewText } from "../messaging/content";
import type { Attachment } from "../messaging/content";
import { reduceThread } from "../messaging/history/thread";
import type { ThreadMessage } from "../messaging/history/thread";
import type { Chat, HistoryEntry, Marks } from "../messaging/types";
import type { Delivery } from "./chat-list";
import type { DayLabel } from "./thread-layout";
import { layOut, placeAfter } from "./thread-layout";

/** The six reactions receivers accept (custom emoji aside), in the order they are offered. */
export const quickReactions = ["👍", "❤️", "😂", "😮", "😢", "🙏"] as const;
export const maxTextLength = 4096;
/** The author of the official channel's posts. */
export const officialAuthor = "official";

export interface Reaction {
  emoji: string;
  count: number;
  /** The user is among those who reacted. */
  mine: boolean;
  /** Who reacted, by name (the user as ""). */
  people: readonly string[];
}

export interface QuotedMessage {
  id: string;
  /** The quoted author's name; "" for the user. */
  author: string;
  /** The quoted message is the user's own. */
  mine: boolean;
  text: string;
}

export interface ThreadEntry {
  /** A message, the note that someone pinned one, or the place of a message deleted for everyone. */
  type: "message" | "pin" | "deleted";
  id: string;
  from: string;
  mine: boolean;
  /** The author's profile name, else username; "" for the user's own entries. */
  author: string;
  text: string;
  at: number;
  pending: boolean;
  /** Waiting for this device to join the chat's group; sent by itself once it has. */
  held: boolean;
  edited: boolean;
  files: readonly Attachment[];
  reply: QuotedMessage | null;
  reactions: readonly Reaction[];
  /** Forwarded, with the first author's name when it travelled. */
  forwarded: { name: string | null } | null;
  pinned: boolean;
  /** For the user's own messages in a direct chat. */
  delivery: Delivery | "held" | null;
  expiresAt: number | null;
  /** Sent by a newer client in a form this one cannot show. */
  unsupported: boolean;
  canEdit: boolean;
  canDeleteForEveryone: boolean;
  /** For a pin note: the pinned message's preview. */
  pinnedText: string | null;
  day: DayLabel | null;
  unreadBefore: boolean;
  continues: boolean;
}

export interface PinnedMessage {
  id: string;
  text: string;
  hasFiles: boolean;
}

/** Where a message deleted for everyone stood. */
export interface Tombstone {
  messageId: string;
  from: string;
  at: number;
}

export interface ThreadSource {
  chat: Chat;
  entries: readonly HistoryEntry[];
  marks: Marks | undefined;
  names: ReadonlyMap<string, string>;
  /** Ids of messages held until this device is in the chat's group. */
  held: ReadonlySet<string>;
  deleted: readonly Tombstone[];
  /** The read mark the unread line is measured from. */
  readMark: number;
  now: number;
  isMine(userId: string): boolean;
}

export interface ThreadModel {
  entries: ThreadEntry[];
  /** Pinned messages, the most recently pinned last. */
  pinned: PinnedMessage[];
}

/** What the edit of a message may say: the rules receivers apply, so the sender's thread never differs. */
export function editRefusal(text: string): "empty" | "tooLong" | null {
  const trimmed = text.trim();
  if (trimmed === "") return "empty";
  return trimmed.length > maxTextLength ? "tooLong" : null;
}

function nameOf(source: ThreadSource, userId: string): string {
  if (source.isMine(userId)) return "";
  const peer = source.chat.peer;
  return source.names.get(userId) ?? (peer?.id === userId ? peer.username : "");
}

function deliveryOf(source: ThreadSource, message: ThreadMessage): ThreadEntry["delivery"] {
  if (!source.isMine(message.from) || source.chat.kind !== "direct") return null;
  if (source.held.has(message.messageId)) return "held";
  if (message.pending) return "pending";
  if (message.at <= (source.marks?.peerRead ?? 0)) return "read";
  if (message.at <= (source.marks?.peerDelivered ?? 0)) return "delivered";
  return "sent";
}

function reactionsOf(source: ThreadSource, message: ThreadMessage): Reaction[] {
  return Object.entries(message.reactions ?? {}).map(([emoji, people]) => ({
    emoji,
    count: people.length,
    mine: people.some((p) => source.isMine(p)),
    people: people.map((p) => nameOf(source, p)),
  }));
}

function messageEntry(source: ThreadSource, message: ThreadMessage, pinned: ReadonlySet<string>): ThreadEntry {
  const mine = source.isMine(message.from);
  const unsupported = message.unsupported === true;
  const pending = message.pending === true;
  return {
    type: "message",
    id: message.messageId,
    from: message.from,
    mine,
    author: nameOf(source, message.from),
    text: message.text,
    at: message.at,
    pending,
    held: source.held.has(message.messageId),
    edited: message.edited !== undefined,
    files: message.files ?? [],
    reply: message.reply
      ? { id: message.reply.id, author: nameOf(source, message.reply.from), mine: source.isMine(message.reply.from), text: message.reply.text }
      : null,
    reactions: reactionsOf(source, message),
    forwarded: message.fwd ? { name: message.fwdName ?? null } : null,
    pinned: pinned.has(message.messageId),
    delivery: deliveryOf(source, message),
    expiresAt: message.exp ?? null,
    unsupported,
    canEdit: mine && !unsupported && !pending,
    canDeleteForEveryone: mine && !pending && message.deleteToken !== undefined,
    pinnedText: null,
    day: null,
    unreadBefore: false,
    continues: false,
  };
}

/** The thread of the open chat, laid out. */
export function threadModel(source: ThreadSource): ThreadModel {
  const reduced = reduceThread(source.entries, source.chat.me);
  const byId = new Map(reduced.messages.map((m) => [m.messageId, m]));
  const pinnedIds = new Set(reduced.pinned);
  const items: ThreadEntry[] = reduced.messages.map((m) => messageEntry(source, m, pinnedIds));
  for (const note of reduced.pinNotes) {
    const target = byId.get(note.target);
    items.push({
      ...messageEntry(source, { messageId: note.id, chatId: source.chat.id, from: note.from, at: note.at, text: "" }, pinnedIds),
      type: "pin",
      delivery: null,
      canEdit: false,
      canDeleteForEveryone: false,
      pinnedText: target ? previewText(target.text) : "",
    });
  }
  for (const gone of source.deleted) {
    items.push({
      ...messageEntry(source, { messageId: gone.messageId, chatId: source.chat.id, from: gone.from, at: gone.at, text: "" }, pinnedIds),
      type: "deleted",
      delivery: null,
      canEdit: false,
      canDeleteForEveryone: false,
    });
  }
  // Notes go after the message of the same time they follow.
  items.sort((a, b) => a.at - b.at || (a.type === b.type ? 0 : a.type === "pin" ? 1 : -1));
  const placements = layOut(items.map(laidOut), source.readMark, source.now);
  // The items are this call's own objects: the layout is written into them rather than copied.
  for (let i = 0; i < items.length; i++) {
    const item = items[i]!;
    const placement = placements[i]!;
    item.day = placement.day;
    item.unreadBefore = placement.unreadBefore;
    item.continues = placement.continues;
  }
  const entries = items;
  const pinned = reduced.pinned.flatMap((id) => {
    const m = byId.get(id);
    return m ? [{ id, text: previewText(m.text), hasFiles: (m.files?.length ?? 0) > 0 }] : [];
  });
  return { entries, pinned };
}

const laidOut = (e: ThreadEntry) => ({ at: e.at, from: e.type === "message" ? e.from : null, mine: e.mine });

/**
 * The thread with one more message at its end, from the thread before it: the common case of a
 * message arriving, without working out the whole thread again. Nothing else may have changed.
 */
export function withNewMessage(previous: ThreadModel, source: ThreadSource, message: HistoryEntry): ThreadModel {
  const pinnedIds = new Set(previous.pinned.map((p) => p.id));
  const entry = messageEntry(source, { ...message }, pinnedIds);
  const before = previous.entries[previous.entries.length - 1];
  const lineAbove = previous.entries.some((e) => e.unreadBefore);
  Object.assign(entry, placeAfter(before && laidOut(before), laidOut(entry), lineAbove, source.readMark, source.now));
  return { entries: [...previous.entries, entry], pinned: previous.pinned };
}

/**
 * The thread with `count` older messages before it (the first `count` of `source.entries`), from
 * the thread before them, without working out the whole thread again; null when they could change
 * what is already laid out: unless they are plain messages older than every entry shown, none of
 * them unread and none the target of a change already read. Nothing else may have changed.
 */
export function withOlderMessages(previous: ThreadModel, source: ThreadSource, count: number): ThreadModel | null {
  const first = previous.entries[0];
  const older = source.entries.slice(0, count);
  if (!first || older.some((m) => m.op !== undefined || m.at >= first.at || (!source.isMine(m.from) && m.at > source.readMark))) return null;
  const ids = new Set(older.map((m) => m.messageId));
  for (let i = count; i < source.entries.length; i++) {
    const op = source.entries[i]!.op;
    if (op && ids.has(op.target)) return null;
  }
  const pinnedIds = new Set(previous.pinned.map((p) => p.id));
  const entries = older.sort((a, b) => a.at - b.at).map((m) => messageEntry(source, { ...m }, pinnedIds));
  const placements = layOut(entries.map(laidOut), source.readMark, source.now);
  entries.forEach((entry, i) => Object.assign(entry, placements[i]!));
  // The entry that was first now follows the page: its date label and group may change.
  const next = { ...first, ...placeAfter(laidOut(entries[entries.length - 1]!), laidOut(first), false, source.readMark, source.now) };
  return { entries: [...entries, next, ...previous.entries.slice(1)], pinned: previous.pinned };
}

/** The official channel's posts as a thread the user only reads. */
export function officialThread(
  posts: readonly { id: string; text: string; at: number }[],
  author: string,
  readMark: number,
  now: number,
): ThreadEntry[] {
  const placements = layOut(
    posts.map((p) => ({ at: p.at, from: officialAuthor, mine: false })),
    readMark,
    now,
  );
  return posts.map((post, i) => ({
    type: "message",
    id: post.id,
    from: officialAuthor,
    mine: false,
    author,
    text: post.text,
    at: post.at,
    pending: false,
    held: false,
    edited: false,
    files: [],
    reply: null,
    reactions: [],
    forwarded: null,
    pinned: false,
    delivery: null,
    expiresAt: null,
    unsupported: false,
    canEdit: false,
    canDeleteForEveryone: false,
    pinnedText: null,
    ...placements[i]!,
  }));
}
