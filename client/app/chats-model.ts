// The read models of the chats page: what the engine reported (chats, entries, marks, requests,
// typing, presence, names, preferences) as signals, and what the screens show of it (list rows,
// the open chat's thread, the unread total).
import type { ReadonlySignal } from "@preact/signals";
import { batch, computed, signal } from "@preact/signals";
import { isAudioKind, isImageKind, isVideoKind } from "../files/kinds";
import { previewText } from "../messaging/content";
import type { ContactRequest } from "../messaging/directory";
import { expired } from "../messaging/history/cache";
import { reduceThread } from "../messaging/history/thread";
import type { Chat, HistoryEntry, Marks } from "../messaging/types";
import type { DevicePrefs } from "./device-prefs";
import { readDevicePrefs } from "./device-prefs";

/** A typing indicator shows for this long after it arrived. */
export const typingShowsMs = 5_000;

export interface ChatRow {
  /** The chat's id; null for the "Saved Messages" row while no self chat exists (choosing it makes one). */
  id: string | null;
  kind: "self" | "direct" | "group";
  /** The peer's username; "" for the self chat and groups. */
  username: string;
  /** The peer's profile name, when this device knows it. */
  name: string | null;
  /** Plain preview of the newest message's text ("" when it has none). */
  preview: string;
  /** What the newest message carries when its text is empty. */
  attachments: "photo" | "video" | "voice" | "file" | null;
  lastAt: number | null;
  unread: number;
  muted: boolean;
  pinned: boolean;
  typing: boolean;
  /** The peer asked to chat and the user has not answered. */
  request: boolean;
  selected: boolean;
}

export interface ThreadEntry {
  id: string;
  from: string;
  mine: boolean;
  /** The author's profile name, else username; "" for the user's own messages. */
  author: string;
  text: string;
  at: number;
  pending: boolean;
  edited: boolean;
  files: number;
}

export interface SelectedChat {
  id: string;
  kind: "self" | "direct" | "group";
  username: string;
  name: string | null;
  typing: boolean;
}

export interface ModelSetting {
  isMine(userId: string): boolean;
  isMuted(chat: Pick<Chat, "mutedUntil">): boolean;
  now(): number;
}

const kindOf = (chat: Chat): ChatRow["kind"] => (chat.kind === "self" ? "self" : chat.kind === "group" ? "group" : "direct");
const isMessage = (entry: HistoryEntry): boolean => entry.op === undefined;

function attachmentsOf(entry: HistoryEntry | undefined): ChatRow["attachments"] {
  const files = entry?.files;
  if (!entry || !files?.length || entry.text !== "") return null;
  if (files.every((f) => isImageKind(f.kind))) return "photo";
  if (files.every((f) => isVideoKind(f.kind))) return "video";
  if (files.every((f) => isAudioKind(f.kind))) return "voice";
  return "file";
}

/** The key of a contact request of the chat's identity with this person. */
const requestKey = (chat: Pick<Chat, "as">, userId: string): string => (chat.as === null ? userId : `${chat.as}:${userId}`);

export class ChatsModel {
  readonly chats = signal<readonly Chat[]>([]);
  /** The first real listing arrived (until then the list shows what the cache held). */
  readonly listed = signal(false);
  readonly listError = signal<string | null>(null);
  readonly entries = signal<ReadonlyMap<string, readonly HistoryEntry[]>>(new Map());
  readonly marks = signal<Readonly<Record<string, Marks>>>({});
  /** When this device first started the engine: the read mark of chats without one. */
  readonly since = signal(0);
  readonly requests = signal<ReadonlyMap<string, ContactRequest>>(new Map());
  /** Chat id → the user whose typing indicator is showing. */
  readonly typing = signal<ReadonlyMap<string, string>>(new Map());
  readonly presence = signal<Readonly<Record<string, string>>>({});
  readonly names = signal<ReadonlyMap<string, string>>(new Map());
  readonly prefs = signal<DevicePrefs>(readDevicePrefs({}));
  readonly selectedId = signal<string | null>(null);

  private readonly typingTimers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly setting: ModelSetting) {}

  readonly unreadCounts: ReadonlySignal<ReadonlyMap<string, number>> = computed(() => {
    const counts = new Map<string, number>();
    const marks = this.marks.value;
    const since = this.since.value;
    const selected = this.selectedId.value;
    for (const chat of this.chats.value) {
      const read = marks[chat.id]?.read ?? since;
      const entries = this.entries.value.get(chat.id) ?? [];
      const unread = chat.id === selected ? 0 : entries.filter((e) => isMessage(e) && !this.setting.isMine(e.from) && e.at > read).length;
      counts.set(chat.id, unread);
    }
    return counts;
  });

  /** The number the window title and the badge show: unread messages of chats not muted (all, with `badgeMuted`). */
  readonly unreadTotal: ReadonlySignal<number> = computed(() => {
    const badgeMuted = this.prefs.value.badgeMuted;
    let total = 0;
    for (const chat of this.chats.value) {
      if (badgeMuted || !this.setting.isMuted(chat)) total += this.unreadCounts.value.get(chat.id) ?? 0;
    }
    return total;
  });

  readonly rows: ReadonlySignal<readonly ChatRow[]> = computed(() => {
    const chats = this.chats.value.filter((c) => !c.archived);
    const last = (chat: Chat) => [...(this.entries.value.get(chat.id) ?? [])].reverse().find(isMessage);
    const rank = (chat: Chat) => (chat.kind === "self" ? 0 : chat.pinned ? 1 : 2);
    const order = chats
      .map((chat, index) => ({ chat, index, at: last(chat)?.at ?? 0 }))
      .sort((a, b) => rank(a.chat) - rank(b.chat) || (rank(a.chat) === 2 ? b.at - a.at : 0) || a.index - b.index);
    const rows: ChatRow[] = order.map(({ chat }) => this.rowOf(chat, last(chat)));
    if (this.listed.value && !this.chats.value.some((c) => c.kind === "self" && c.as === null)) {
      rows.unshift({
        id: null,
        kind: "self",
        username: "",
        name: null,
        preview: "",
        attachments: null,
        lastAt: null,
        unread: 0,
        muted: false,
        pinned: false,
        typing: false,
        request: false,
        selected: false,
      });
    }
    return rows;
  });

  readonly selected: ReadonlySignal<SelectedChat | null> = computed(() => {
    const chat = this.chat(this.selectedId.value);
    if (!chat) return null;
    return {
      id: chat.id,
      kind: kindOf(chat),
      username: chat.peer?.username ?? "",
      name: this.nameOf(chat.peer?.id),
      typing: this.typing.value.has(chat.id),
    };
  });

  /** The open chat's messages, edits and reactions applied, in time order. */
  readonly thread: ReadonlySignal<readonly ThreadEntry[]> = computed(() => {
    const chat = this.chat(this.selectedId.value);
    if (!chat) return [];
    const { messages } = reduceThread(this.entries.value.get(chat.id) ?? [], chat.me);
    return messages.map((m) => {
      const mine = this.setting.isMine(m.from);
      const author = mine ? "" : (this.names.value.get(m.from) ?? (m.from === chat.peer?.id ? chat.peer.username : ""));
      return {
        id: m.messageId,
        from: m.from,
        mine,
        author,
        text: m.text,
        at: m.at,
        pending: m.pending === true,
        edited: m.edited !== undefined,
        files: m.files?.length ?? 0,
      };
    });
  });

  chat(chatId: string | null): Chat | null {
    return chatId === null ? null : (this.chats.value.find((c) => c.id === chatId) ?? null);
  }

  entry(chatId: string, messageId: string): HistoryEntry | undefined {
    return this.entries.value.get(chatId)?.find((e) => e.messageId === messageId);
  }

  /** The newest message (not a change) in the chat from someone other than the user. */
  newestFromOthers(chatId: string): HistoryEntry | undefined {
    return [...(this.entries.value.get(chatId) ?? [])].reverse().find((e) => isMessage(e) && !this.setting.isMine(e.from) && !e.pending);
  }

  /** The person has asked this chat's identity to chat and the user has not answered yet. */
  hasIncomingRequest(chat: Pick<Chat, "as">, userId: string): boolean {
    return this.requests.value.get(requestKey(chat, userId))?.direction === "incoming";
  }

  showCached(chats: readonly Chat[], entries: ReadonlyMap<string, readonly HistoryEntry[]>): void {
    batch(() => {
      if (!this.listed.value) this.chats.value = chats;
      for (const [chatId, list] of entries) this.addEntries(chatId, list);
    });
  }

  showListed(chats: readonly Chat[], requests: ReadonlyMap<string, ContactRequest>, marks: Record<string, Marks>): void {
    batch(() => {
      this.chats.value = chats;
      this.requests.value = requests;
      this.marks.value = marks;
      this.listed.value = true;
    });
  }

  /** Adds entries (a later copy of the same message replaces the earlier one); expired ones are left out. */
  addEntries(chatId: string, list: readonly HistoryEntry[]): void {
    const now = this.setting.now();
    const byId = new Map((this.entries.value.get(chatId) ?? []).map((e) => [e.messageId, e]));
    for (const entry of list) if (!expired(entry, now)) byId.set(entry.messageId, entry);
    const next = new Map(this.entries.value);
    next.set(
      chatId,
      [...byId.values()].sort((a, b) => a.at - b.at),
    );
    this.entries.value = next;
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

  clearChat(chatId: string): void {
    const next = new Map(this.entries.value);
    next.delete(chatId);
    this.entries.value = next;
  }

  setMarks(chatId: string, marks: Marks): void {
    this.marks.value = { ...this.marks.value, [chatId]: marks };
  }

  noteTyping(chatId: string, userId: string): void {
    this.typing.value = new Map(this.typing.value).set(chatId, userId);
    clearTimeout(this.typingTimers.get(chatId));
    this.typingTimers.set(
      chatId,
      setTimeout(() => {
        this.typingTimers.delete(chatId);
        const next = new Map(this.typing.value);
        next.delete(chatId);
        this.typing.value = next;
      }, typingShowsMs),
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
    for (const timer of this.typingTimers.values()) clearTimeout(timer);
    this.typingTimers.clear();
    batch(() => {
      this.chats.value = [];
      this.listed.value = false;
      this.entries.value = new Map();
      this.marks.value = {};
      this.requests.value = new Map();
      this.typing.value = new Map();
      this.presence.value = {};
      this.names.value = new Map();
      this.selectedId.value = null;
    });
  }

  private nameOf(userId: string | undefined): string | null {
    return userId === undefined ? null : (this.names.value.get(userId) ?? null);
  }

  private rowOf(chat: Chat, last: HistoryEntry | undefined): ChatRow {
    return {
      id: chat.id,
      kind: kindOf(chat),
      username: chat.peer?.username ?? "",
      name: this.nameOf(chat.peer?.id),
      preview: last ? previewText(last.text) : "",
      attachments: attachmentsOf(last),
      lastAt: last?.at ?? null,
      unread: this.unreadCounts.value.get(chat.id) ?? 0,
      muted: this.setting.isMuted(chat),
      pinned: chat.pinned,
      typing: this.typing.value.has(chat.id),
      request: chat.peer !== null && this.hasIncomingRequest(chat, chat.peer.id),
      selected: chat.id === this.selectedId.value,
    };
  }
}
