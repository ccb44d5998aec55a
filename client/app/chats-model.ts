// The read models of the chats page: what the engine reported (chats, entries, marks, requests,
// typing, presence, names, preferences) as signals, and what the screens show of it (the list and
// its rows, the open chat and its thread, the unread total).
import type { ReadonlySignal, Signal } from "@preact/signals";
import { batch, computed, signal } from "@preact/signals";
import type { ContactRequest } from "../messaging/directory";
import { brand } from "../platform/brand";
import { expired } from "../messaging/history/cache";
import type { Chat, HistoryEntry, Marks } from "../messaging/types";
import type { ChatListModel, ChatSummary, ListSource, ListView, OfficialSummary, SummaryMemo } from "./chat-list";
import type { RowMemo } from "./chat-list";
import { chatList, isMutedAt, isRequest, officialId, requestKey, summarise, typingShowsMs, unreadTotal, viewAfterChange } from "./chat-list";
import type { DevicePrefs } from "./device-prefs";
import { readDevicePrefs } from "./device-prefs";
import type { PinnedMessage, ThreadEntry, ThreadModel, ThreadSource, Tombstone } from "./thread-view";
import { officialThread, threadModel, withNewMessage, withOlderMessages } from "./thread-view";
import { UnreadLine } from "./thread-layout";

/** The official channel as loaded: its posts, oldest first, and until when it is muted. */
export type OfficialChannel = Omit<OfficialSummary, "read">;

export { typingShowsMs };

/** A presence status of the service, shown as a label under a direct chat's name. */
export type Presence = "online" | "recently" | "within_week" | "within_month" | "long_ago";

export interface SelectedChat {
  /** The chat's id, or `officialId` for the official channel. */
  id: string;
  kind: "self" | "direct" | "group" | "official";
  username: string;
  name: string | null;
  /** The peer's user id, for a direct chat. */
  peerId: string | null;
  typing: boolean;
  /** The anonymous profile the chat belongs to, null for the account's own chats. */
  persona: string | null;
  presence: Presence | null;
  /** The id of the peer's request to chat that waits for the user's answer. */
  requestId: string | null;
  /** Nothing can be written here (the official channel). */
  readOnly: boolean;
  muted: boolean;
  mutedUntil: string | null;
  autoDeleteSeconds: number;
  pinnedChat: boolean;
  /** Devices in the chat's group: the user's and the peer's. */
  devices: { mine: number; peer: number };
}

export interface ModelSetting {
  isMine(userId: string): boolean;
  now(): number;
}

const noTombstones: readonly Tombstone[] = [];
const noEntries: readonly HistoryEntry[] = [];
const presences: readonly string[] = ["online", "recently", "within_week", "within_month", "long_ago"];

/** How many entries were added before the others, with nothing else changed; 0 when not so. */
function olderMore(before: ThreadSource, next: ThreadSource): number {
  const count = next.entries.length - before.entries.length;
  const same =
    before.chat === next.chat &&
    before.marks === next.marks &&
    before.names === next.names &&
    before.held === next.held &&
    before.deleted === next.deleted &&
    before.readMark === next.readMark &&
    before.now === next.now;
  if (!same || count <= 0 || before.entries.length === 0) return 0;
  return before.entries.every((entry, i) => next.entries[count + i] === entry) ? count : 0;
}

/** The message that `next` has at its end beyond `before`, when that is all that changed (a new message arrived). */
function oneMessageMore(before: ThreadSource, next: ThreadSource, lineShown: boolean): HistoryEntry | null {
  // A read mark moved forward while no unread line shows leaves every entry where it was: none
  // from another person was later than the old mark, so none is later than the new one.
  const markKept = before.readMark === next.readMark || (!lineShown && next.readMark > before.readMark);
  const same =
    before.chat === next.chat &&
    before.marks === next.marks &&
    before.names === next.names &&
    before.held === next.held &&
    before.deleted === next.deleted &&
    markKept &&
    before.now === next.now;
  const count = before.entries.length;
  if (!same || next.entries.length !== count + 1 || (count > 0 && next.entries[count - 1] !== before.entries[count - 1])) return null;
  const added = next.entries[count]!;
  return added.op === undefined && (count === 0 || added.at >= before.entries[count - 1]!.at) ? added : null;
}

/**
 * The shown entries with those of `list` (a later copy of a message replaces the earlier one,
 * expired ones are left out), in time order, and the soonest expiry among the added; null when
 * nothing changed.
 */
function mergeEntries(
  shown: readonly HistoryEntry[] | undefined,
  list: readonly HistoryEntry[],
  now: number,
): { entries: HistoryEntry[]; soonest: number } | null {
  const byId = new Map((shown ?? []).map((e) => [e.messageId, e]));
  let changed = shown === undefined;
  let soonest = Infinity;
  for (const entry of list) {
    if (expired(entry, now) || byId.get(entry.messageId) === entry) continue;
    changed = true;
    byId.set(entry.messageId, entry);
    if (entry.exp !== undefined) soonest = Math.min(soonest, entry.exp);
  }
  return changed ? { entries: [...byId.values()].sort((a, b) => a.at - b.at), soonest } : null;
}

export class ChatsModel {
  readonly chats = signal<readonly Chat[]>([]);
  /** The first real listing arrived (until then the list shows what the cache held). */
  readonly listed = signal(false);
  /** What the cache held at the start has been shown. */
  private readonly cachedShown = signal(false);
  readonly listError = signal<string | null>(null);
  readonly entries = signal<ReadonlyMap<string, readonly HistoryEntry[]>>(new Map());
  /** Per chat, the times of other people's messages the cache's summary counted before its entries. */
  private readonly older = signal<ReadonlyMap<string, readonly number[]>>(new Map());
  readonly marks = signal<Readonly<Record<string, Marks>>>({});
  /** When this device first started the engine: the read mark of chats without one. */
  readonly since = signal(0);
  readonly requests = signal<ReadonlyMap<string, ContactRequest>>(new Map());
  /** Chat id → the user whose typing indicator is showing. */
  readonly typing = signal<ReadonlyMap<string, string>>(new Map());
  readonly presence = signal<Readonly<Record<string, string>>>({});
  readonly names = signal<ReadonlyMap<string, string>>(new Map());
  readonly prefs = signal<DevicePrefs>(readDevicePrefs({}));
  /** The open chat's id (`officialId` for the official channel). */
  readonly selectedId = signal<string | null>(null);
  readonly view = signal<ListView>("chats");
  /** The official channel's posts and mute, once loaded. */
  readonly official = signal<OfficialChannel | null>(null);
  /** Messages held until this device is in their chat's group. */
  readonly held = signal<ReadonlySet<string>>(new Set());
  /** The read mark the open chat's unread line is measured from. */
  readonly lineMark = signal(0);
  /** Messages deleted for everyone while this page runs: their places in the threads. */
  readonly deleted = signal<ReadonlyMap<string, readonly Tombstone[]>>(new Map());
  /** The time the lists' time-dependent parts (mutes, row times, labels) were last worked out. */
  readonly clock: Signal<number>;

  private readonly typingTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly line = new UnreadLine();
  private expiry: ReturnType<typeof setTimeout> | null = null;
  private nextExpiry = Infinity;

  constructor(private readonly setting: ModelSetting) {
    this.clock = signal(setting.now());
  }

  private readonly isMine = (userId: string): boolean => this.setting.isMine(userId);

  private readonly source: ReadonlySignal<ListSource> = computed(() => ({
    chats: this.chats.value,
    entries: this.entries.value,
    older: this.older.value,
    marks: this.marks.value,
    since: this.since.value,
    requests: this.requests.value,
    typing: this.typing.value,
    presence: this.presence.value,
    names: this.names.value,
    selectedId: this.selectedId.value,
    listed: this.listed.value,
    known: this.listed.value || this.cachedShown.value,
    official: this.officialSummary(),
    now: this.clock.value,
    isMine: this.isMine,
  }));

  private readonly memo: SummaryMemo = new WeakMap();
  readonly summaries: ReadonlySignal<ReadonlyMap<string, ChatSummary>> = computed(() => summarise(this.source.value, this.memo));

  private readonly rowMemo: RowMemo = new Map();
  readonly list: ReadonlySignal<ChatListModel> = computed(() => chatList(this.source.value, this.view.value, this.summaries.value, this.rowMemo));

  /** The rows of the list's current view. */
  readonly rows = computed(() => this.list.value.rows);

  /** The number the window title and the badge show. */
  readonly unreadTotal: ReadonlySignal<number> = computed(() => unreadTotal(this.source.value, this.summaries.value, this.prefs.value.badgeMuted));

  readonly selected: ReadonlySignal<SelectedChat | null> = computed(() => {
    const id = this.selectedId.value;
    const now = this.clock.value;
    if (id === officialId) {
      const mutedUntil = this.official.value?.mutedUntil ?? null;
      return {
        id,
        kind: "official",
        username: "",
        name: null,
        peerId: null,
        typing: false,
        persona: null,
        presence: null,
        requestId: null,
        readOnly: true,
        muted: isMutedAt(mutedUntil, now),
        mutedUntil,
        autoDeleteSeconds: 0,
        pinnedChat: false,
        devices: { mine: 0, peer: 0 },
      };
    }
    const chat = this.chat(id);
    if (!chat) return null;
    const peer = chat.peer;
    const status = peer ? this.presence.value[peer.id] : undefined;
    const request = peer && isRequest(chat, this.requests.value) ? this.requests.value.get(requestKey(chat, peer.id)) : undefined;
    return {
      id: chat.id,
      kind: chat.kind === "self" ? "self" : chat.kind === "group" ? "group" : "direct",
      username: peer?.username ?? "",
      name: peer ? (this.names.value.get(peer.id) ?? null) : null,
      peerId: peer?.id || null,
      typing: this.typing.value.has(chat.id),
      persona: chat.as,
      presence: chat.kind === "direct" && status && presences.includes(status) ? (status as Presence) : null,
      requestId: request?.id ?? null,
      readOnly: false,
      muted: isMutedAt(chat.mutedUntil, now),
      mutedUntil: chat.mutedUntil,
      autoDeleteSeconds: chat.autoDeleteSeconds,
      pinnedChat: chat.pinned,
      devices: {
        mine: chat.devices.filter((d) => d.userId === chat.me).length,
        peer: peer ? chat.devices.filter((d) => d.userId === peer.id).length : 0,
      },
    };
  });

  private lastThread: { source: ThreadSource; model: ThreadModel } | null = null;

  private readonly threadOfOpen: ReadonlySignal<ThreadModel> = computed(() => {
    if (this.selectedId.value === officialId) {
      return { entries: officialThread(this.official.value?.posts ?? [], brand.name, this.lineMark.value, this.clock.value), pinned: [] };
    }
    const chat = this.chat(this.selectedId.value);
    if (!chat) return { entries: [], pinned: [] };
    const source: ThreadSource = {
      chat,
      entries: this.entries.value.get(chat.id) ?? noEntries,
      marks: this.marks.value[chat.id],
      names: this.names.value,
      held: this.held.value,
      deleted: this.deleted.value.get(chat.id) ?? noTombstones,
      readMark: this.lineMark.value,
      now: this.clock.value,
      isMine: (userId) => this.setting.isMine(userId),
    };
    const last = this.lastThread;
    const appended =
      last &&
      oneMessageMore(
        last.source,
        source,
        last.model.entries.some((e) => e.unreadBefore),
      );
    const older = last && !appended ? olderMore(last.source, source) : 0;
    const model = appended
      ? withNewMessage(last!.model, source, appended)
      : (older > 0 && withOlderMessages(last!.model, source, older)) || threadModel(source);
    this.lastThread = { source, model };
    return model;
  });

  /** The open chat's entries, laid out, in time order. */
  readonly thread: ReadonlySignal<readonly ThreadEntry[]> = computed(() => this.threadOfOpen.value.entries);
  readonly pinned: ReadonlySignal<readonly PinnedMessage[]> = computed(() => this.threadOfOpen.value.pinned);

  chat(chatId: string | null): Chat | null {
    return chatId === null ? null : (this.chats.value.find((c) => c.id === chatId) ?? null);
  }

  entry(chatId: string, messageId: string): HistoryEntry | undefined {
    return this.entries.value.get(chatId)?.find((e) => e.messageId === messageId);
  }

  /** The newest message (not a change) in the chat from someone other than the user. */
  newestFromOthers(chatId: string): HistoryEntry | undefined {
    return [...(this.entries.value.get(chatId) ?? [])].reverse().find((e) => e.op === undefined && !this.setting.isMine(e.from) && !e.pending);
  }

  /** The person has asked this chat's identity to chat and the user has not answered yet. */
  hasIncomingRequest(chat: Pick<Chat, "as">, userId: string): boolean {
    return this.requests.value.get(requestKey(chat, userId))?.direction === "incoming";
  }

  isMuted(chat: Pick<Chat, "mutedUntil">): boolean {
    return isMutedAt(chat.mutedUntil, this.setting.now());
  }

  /** The list and its clock move on (mutes end, "Today" becomes "Yesterday"). */
  tick(): void {
    this.clock.value = this.setting.now();
  }

  /**
   * What the cache held at the start; every chat's entries go in at once (a start may bring a
   * thousand chats). `older` holds, per chat, the times of messages before its entries that count
   * as unread; a chat's own record, given without them, replaces the summary's count.
   */
  showCached(
    chats: readonly Chat[],
    entries: ReadonlyMap<string, readonly HistoryEntry[]>,
    older: ReadonlyMap<string, readonly number[]> = new Map(),
  ): void {
    const now = this.setting.now();
    const next = new Map(this.entries.value);
    const nextOlder = new Map(this.older.value);
    for (const chatId of entries.keys()) {
      const times = older.get(chatId);
      if (times) nextOlder.set(chatId, times);
      else nextOlder.delete(chatId);
    }
    let changed = false;
    let soonest = Infinity;
    for (const [chatId, list] of entries) {
      const merged = mergeEntries(next.get(chatId), list, now);
      if (!merged) continue;
      next.set(chatId, merged.entries);
      changed = true;
      soonest = Math.min(soonest, merged.soonest);
    }
    batch(() => {
      this.cachedShown.value = true;
      if (!this.listed.value) this.setChats(chats);
      if (nextOlder.size > 0 || this.older.value.size > 0) this.older.value = nextOlder;
      if (!changed) return;
      this.entries.value = next;
      for (const [chatId, list] of entries) this.endTypingBy(chatId, list);
    });
    if (soonest < this.nextExpiry) this.planExpiry(soonest);
  }

  /** The device's first start and its read marks, for the cached chats until the listing brings the marks. */
  showMarks(since: number, marks: Record<string, Marks>): void {
    batch(() => {
      this.since.value = since;
      if (!this.listed.value) this.marks.value = marks;
    });
  }

  showListed(chats: readonly Chat[], requests: ReadonlyMap<string, ContactRequest>, marks: Record<string, Marks>): void {
    batch(() => {
      this.setChats(chats);
      this.requests.value = requests;
      this.marks.value = marks;
      this.listed.value = true;
    });
  }

  setChats(chats: readonly Chat[]): void {
    batch(() => {
      this.chats.value = chats;
      this.view.value = viewAfterChange(this.view.value, chats);
    });
  }

  /** Replaces one chat's record (its preferences changed). */
  updateChat(chat: Chat): void {
    this.setChats(this.chats.value.map((c) => (c.id === chat.id ? chat : c)));
  }

  /** The user opened a chat: its unread line is measured from the mark it has now. */
  open(chatId: string | null): void {
    batch(() => {
      this.selectedId.value = chatId;
      const marks = chatId === null ? undefined : this.marks.value[chatId];
      this.line.opened(marks?.read ?? this.since.value);
      this.lineMark.value = this.line.readMark;
    });
  }

  /**
   * Adds entries (a later copy of the same message replaces the earlier one); expired ones are left
   * out. A message from the typing person ends their typing mark.
   */
  addEntries(chatId: string, list: readonly HistoryEntry[]): void {
    const now = this.setting.now();
    const shown = this.entries.value.get(chatId);
    const only = list.length === 1 ? list[0]! : undefined;
    // The common case, one new message after the others, goes without rebuilding the chat's list.
    if (
      only &&
      shown &&
      !expired(only, now) &&
      (shown.length === 0 || shown[shown.length - 1]!.at <= only.at) &&
      !shown.some((e) => e.messageId === only.messageId)
    ) {
      return this.appendOne(chatId, shown, only);
    }
    // A page of older messages, all before those shown, goes in front without sorting them all again.
    if (shown && shown.length > 0 && list.length > 1 && list.every((e) => e.at < shown[0]!.at)) {
      const ids = new Set(list.map((e) => e.messageId));
      if (ids.size === list.length && !shown.some((e) => ids.has(e.messageId))) return this.prependOlder(chatId, shown, list, now);
    }
    const merged = mergeEntries(shown, list, now);
    if (!merged) return;
    const next = new Map(this.entries.value);
    next.set(chatId, merged.entries);
    batch(() => {
      this.entries.value = next;
      this.endTypingBy(chatId, list);
    });
    if (merged.soonest < this.nextExpiry) this.planExpiry(merged.soonest);
  }

  private prependOlder(chatId: string, shown: readonly HistoryEntry[], list: readonly HistoryEntry[], now: number): void {
    const older = list.filter((e) => !expired(e, now)).sort((a, b) => a.at - b.at);
    if (older.length === 0) return;
    const next = new Map(this.entries.value);
    next.set(chatId, [...older, ...shown]);
    batch(() => {
      this.entries.value = next;
      this.endTypingBy(chatId, list);
    });
    const soonest = Math.min(...older.map((e) => e.exp ?? Infinity));
    if (soonest < this.nextExpiry) this.planExpiry(soonest);
  }

  private appendOne(chatId: string, shown: readonly HistoryEntry[], entry: HistoryEntry): void {
    const next = new Map(this.entries.value);
    next.set(chatId, [...shown, entry]);
    batch(() => {
      this.entries.value = next;
      if (this.typing.value.get(chatId) === entry.from && entry.op === undefined) this.endTyping(chatId);
    });
    if (entry.exp !== undefined && entry.exp < this.nextExpiry) this.planExpiry(entry.exp);
  }

  /**
   * A message arrived. In the open chat, while the user may be reading along, the unread line's
   * mark moves with a message from someone else; mark and message change together, so the
   * thread is laid out once.
   */
  messageArrived(entry: HistoryEntry, present: boolean, gapToEnd: number): void {
    batch(() => {
      if (entry.chatId === this.selectedId.value && !this.setting.isMine(entry.from) && entry.op === undefined) {
        if (this.line.arrived(entry.at, present, gapToEnd)) this.lineMark.value = this.line.readMark;
      }
      this.addEntries(entry.chatId, [entry]);
    });
  }

  removeEntry(chatId: string, messageId: string): void {
    const list = this.entries.value.get(chatId);
    if (!list?.some((e) => e.messageId === messageId)) return;
    const next = new Map(this.entries.value);
    next.set(
      chatId,
      list.filter((e) => e.messageId !== messageId),
    );
    this.entries.value = next;
  }

  /** A message deleted for everyone leaves a placeholder where it was. */
  revoke(chatId: string, messageId: string): void {
    const entry = this.entry(chatId, messageId);
    if (!entry) return;
    batch(() => {
      this.removeEntry(chatId, messageId);
      if (entry.op !== undefined) return;
      const next = new Map(this.deleted.value);
      next.set(chatId, [...(next.get(chatId) ?? []), { messageId, from: entry.from, at: entry.at }]);
      this.deleted.value = next;
    });
  }

  clearChat(chatId: string): void {
    const next = new Map(this.entries.value);
    next.delete(chatId);
    const deleted = new Map(this.deleted.value);
    deleted.delete(chatId);
    const older = new Map(this.older.value);
    older.delete(chatId);
    batch(() => {
      this.entries.value = next;
      this.deleted.value = deleted;
      this.older.value = older;
    });
  }

  setMarks(chatId: string, marks: Marks): void {
    this.marks.value = { ...this.marks.value, [chatId]: marks };
  }

  setHeld(messageId: string, held: boolean): void {
    const next = new Set(this.held.value);
    if (held) next.add(messageId);
    else next.delete(messageId);
    this.held.value = next;
  }

  noteTyping(chatId: string, userId: string): void {
    this.typing.value = new Map(this.typing.value).set(chatId, userId);
    clearTimeout(this.typingTimers.get(chatId));
    this.typingTimers.set(
      chatId,
      setTimeout(() => this.endTyping(chatId), typingShowsMs),
    );
  }

  setName(userId: string, name: string): void {
    if (this.names.value.get(userId) === name) return;
    const next = new Map(this.names.value);
    if (name === "") next.delete(userId);
    else next.set(userId, name);
    this.names.value = next;
  }

  /** The vault left "unlocked": nothing decrypted stays in the read models. */
  forgetDecrypted(): void {
    this.rowMemo.clear();
    for (const timer of this.typingTimers.values()) clearTimeout(timer);
    this.typingTimers.clear();
    if (this.expiry !== null) clearTimeout(this.expiry);
    this.expiry = null;
    this.nextExpiry = Infinity;
    batch(() => {
      this.chats.value = [];
      this.listed.value = false;
      this.cachedShown.value = false;
      this.entries.value = new Map();
      this.older.value = new Map();
      this.marks.value = {};
      this.requests.value = new Map();
      this.typing.value = new Map();
      this.presence.value = {};
      this.names.value = new Map();
      this.selectedId.value = null;
      this.official.value = null;
      this.held.value = new Set();
      this.deleted.value = new Map();
      this.view.value = "chats";
    });
  }

  private officialSummary(): OfficialSummary | null {
    const official = this.official.value;
    return official && { ...official, read: this.marks.value[officialId]?.read ?? this.since.value };
  }

  /** A message from the person typing in the chat ends their typing mark. */
  private endTypingBy(chatId: string, list: readonly HistoryEntry[]): void {
    const typist = this.typing.value.get(chatId);
    if (typist !== undefined && list.some((e) => e.from === typist && e.op === undefined)) this.endTyping(chatId);
  }

  private endTyping(chatId: string): void {
    clearTimeout(this.typingTimers.get(chatId));
    this.typingTimers.delete(chatId);
    if (!this.typing.value.has(chatId)) return;
    const next = new Map(this.typing.value);
    next.delete(chatId);
    this.typing.value = next;
  }

  // Messages that expire leave the screen at their time, not at the next reload.
  private planExpiry(at: number): void {
    if (this.expiry !== null) clearTimeout(this.expiry);
    this.nextExpiry = at;
    this.expiry = setTimeout(
      () => {
        this.expiry = null;
        this.nextExpiry = Infinity;
        const now = this.setting.now();
        let soonest = Infinity;
        const kept = new Map<string, readonly HistoryEntry[]>();
        for (const [chatId, list] of this.entries.value) {
          const left = list.filter((e) => !expired(e, now));
          for (const e of left) if (e.exp !== undefined) soonest = Math.min(soonest, e.exp);
          kept.set(chatId, left.length === list.length ? list : left);
        }
        this.entries.value = kept;
        if (soonest < Infinity) this.planExpiry(soonest);
      },
      Math.max(0, Math.min(at - this.setting.now(), 2 ** 31 - 1)),
    );
  }
}
