// The commands of the chat screens beyond opening a chat and writing in it: the list's views and
// row menu, requests, new chats and anonymous profiles, the actions on a message, the chat
// information's choices, the official channel, links and saved files.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import type { Attachment } from "../messaging/content";
import type { Messaging } from "../messaging/engine";
import type { PeerProfile } from "../messaging/profiles/resolve";
import { forwardName } from "../messaging/send";
import type { Chat, HistoryEntry, Person } from "../messaging/types";
import { isApiError } from "../platform/api/errors";
import type { HostBridge } from "../platform/host/bridge";
import type { RecordStore } from "../platform/store/vault";
import { msg } from "../platform/text";
import type { ChatRow, ListView, RowAction } from "./chat-list";
import { officialId } from "./chat-list";
import type { ChatsModel, OfficialChannel } from "./chats-model";
import { isOpenableLink } from "./markup";
import { sendFailureText } from "./outbox";

export const chatNotChanged = msg("Could not change the chat.");
export const chatNotOpened = msg("Could not open the chat.");
export const fileNotSaved = msg("Download failed. Try again.");
export const messageNotChanged = msg("Could not change the message.");
export const requestNotAnswered = msg("Could not answer the request.");

/** The chat list's "Mute" lasts 3,650 days. */
export const listMuteMs = 315_360_000_000;
/** "Mute forever" in the chat information. */
export const muteForever = "9999-12-31T00:00:00Z";
export type MuteChoice = "hour" | "hours8" | "week" | "forever" | "off";
const muteSeconds: Record<Exclude<MuteChoice, "forever" | "off">, number> = { hour: 3600, hours8: 28800, week: 604800 };

/** The auto-delete choices offered, in seconds (a custom number of hours comes on top). */
export const autoDeleteChoices = [0, 86_400, 604_800, 2_592_000] as const;

/** The local preference that holds the official channel's mute. */
const officialMuteKey = "officialMutedUntil";

/** Text for the user when a command fails: the service's own message, else the screen's sentence. */
const failureText = (failure: unknown, fallback: string): string => (isApiError(failure) ? failure.message : fallback);

export interface PersonProfile {
  name: string;
  bio: string | null;
  photo: Blob | null;
}

export interface AnonymousProfile {
  id: string;
  name: string;
  targetUsername: string;
}

export interface ChatScreensSetting {
  engine(): Messaging | null;
  bridge(): HostBridge | null;
  vault(): RecordStore | null;
  model: ChatsModel;
  now: () => number;
  /** Where "cv-get-history" goes (the page's window). */
  events: EventTarget;
  selectChat(chatId: string | null): Promise<void>;
  /** The user's own name, for the messages they forward. */
  myName(): string | null;
  /** Makes an anonymous profile to write to the person, starts it, and answers the chat through it. */
  createAnonymous(username: string): Promise<Chat>;
}

export interface ChatScreens {
  /** Anonymous profiles of the account by persona id. */
  readonly personas: ReadonlySignal<ReadonlyMap<string, AnonymousProfile>>;
  setListView(view: ListView): void;
  chooseRow(row: ChatRow): Promise<void>;
  /** Runs an item of a row's menu; answers the error text, or null. */
  rowAction(row: ChatRow, action: Exclude<RowAction, "delete" | "clear">): Promise<string | null>;
  /** "Delete chat" or "Clear history" confirmed. */
  removeChat(chatId: string, forEveryone: boolean): Promise<string | null>;
  findPeople(query: string): Promise<Person[]>;
  /** Opens (or creates) the direct chat with the username, through a new anonymous profile when asked. */
  newChat(username: string, anonymously: boolean): Promise<string | null>;
  acceptRequest(): Promise<string | null>;
  declineRequest(): Promise<string | null>;
  /** Adds the user's reaction, or takes it back when it is already theirs. */
  react(messageId: string, emoji: string): Promise<string | null>;
  pin(messageId: string, on: boolean): Promise<string | null>;
  forward(messageId: string, chatIds: readonly string[]): Promise<string | null>;
  deleteForMe(messageId: string): Promise<string | null>;
  deleteForEveryone(messageId: string): Promise<string | null>;
  /** Downloads and checks a file of a message (its `BadFile` failure when it lies about itself). */
  download(file: Attachment): Promise<Blob>;
  saveFile(file: Attachment): Promise<string | null>;
  setMute(choice: MuteChoice): Promise<string | null>;
  setAutoDelete(seconds: number): Promise<string | null>;
  /** Opens an http, https or mailto address outside the client. */
  openLink(href: string): Promise<void>;
  profileOf(userId: string): Promise<PersonProfile>;
  /** "Get them": asks for the history key from a device where the user is logged in. */
  getHistory(): void;
  loadOfficial(): Promise<void>;
  /** The official channel's newest post was seen. */
  officialSeen(): Promise<void>;
  loadPersonas(): Promise<void>;
}

export function createChatScreens(setting: ChatScreensSetting): ChatScreens {
  const { model } = setting;
  const personas = signal<ReadonlyMap<string, AnonymousProfile>>(new Map());

  const engineOrFail = (): Messaging => {
    const engine = setting.engine();
    if (!engine) throw new Error("messaging not started");
    return engine;
  };
  const openChat = (): Chat | null => model.chat(model.selectedId.value);
  const entryOf = (messageId: string): { chat: Chat; entry: HistoryEntry } | null => {
    const chat = openChat();
    const entry = chat && model.entry(chat.id, messageId);
    return chat && entry ? { chat, entry } : null;
  };
  const attempt = async (work: () => Promise<unknown>, fallback: string): Promise<string | null> => {
    try {
      await work();
      return null;
    } catch (failure) {
      return failureText(failure, fallback);
    }
  };
  /** Sets the chat's preferences and shows them at once, before the list is read again. */
  const setPrefs = async (chat: Chat, prefs: Partial<Pick<Chat, "pinned" | "archived" | "markedUnread" | "mutedUntil">>) => {
    await engineOrFail().directory.setChatPrefs(chat.id, prefs);
    const current = model.chat(chat.id);
    if (current) model.updateChat({ ...current, ...prefs });
  };

  const setOfficialMute = async (mutedUntil: string | null) => {
    const vault = setting.vault();
    if (!vault) return;
    await vault.update((record) => ({ record: { ...record, prefs: { ...record.prefs, [officialMuteKey]: mutedUntil } }, result: undefined }));
    const official = model.official.value;
    if (official) model.official.value = { ...official, mutedUntil };
  };

  const markRead = async (chat: Chat) => {
    const engine = engineOrFail();
    if (chat.markedUnread) await setPrefs(chat, { markedUnread: false });
    const newest = model.newestFromOthers(chat.id);
    if (newest) {
      const request = chat.peer !== null && model.hasIncomingRequest(chat, chat.peer.id);
      await engine.receipts.markRead(chat, newest.at, !request, newest.messageId);
    }
    model.setMarks(chat.id, await engine.marks.marksOf(chat.id));
  };

  const markOfficialRead = async () => {
    const newest = model.official.value?.posts.at(-1);
    if (!newest) return;
    const marks = await engineOrFail().marks.updateMarks(officialId, { read: newest.at }, null);
    model.setMarks(officialId, marks);
  };

  const loadPersonas = async () => {
    const engine = setting.engine();
    if (!engine) return;
    const answer = await engine.runtime.call<{ profiles?: { id?: unknown; name?: unknown; targetUsername?: unknown }[] }>(
      null,
      "GET",
      "/v1/anonymous",
    );
    const found = new Map<string, AnonymousProfile>();
    for (const p of answer?.profiles ?? []) {
      if (typeof p.id !== "string") continue;
      found.set(p.id, {
        id: p.id,
        name: typeof p.name === "string" ? p.name : "",
        targetUsername: typeof p.targetUsername === "string" ? p.targetUsername : "",
      });
    }
    personas.value = found;
  };

  const download = (file: Attachment): Promise<Blob> => engineOrFail().files.downloadFile(file);

  const mutedUntilFor = (choice: MuteChoice): string | null => {
    if (choice === "off") return null;
    if (choice === "forever") return muteForever;
    return new Date(setting.now() + muteSeconds[choice] * 1000).toISOString();
  };

  return {
    personas,

    setListView(view) {
      model.view.value = view;
    },

    async chooseRow(row) {
      if (row.kind === "requests") {
        model.view.value = "archived";
        return;
      }
      await setting.selectChat(row.id);
    },

    rowAction(row, action) {
      return attempt(async () => {
        if (row.kind === "official") {
          if (action === "mute" || action === "unmute")
            await setOfficialMute(action === "mute" ? new Date(setting.now() + listMuteMs).toISOString() : null);
          else if (action === "markRead") await markOfficialRead();
          return;
        }
        const chat = model.chat(row.id);
        if (!chat) return;
        switch (action) {
          case "pin":
          case "unpin":
            return setPrefs(chat, { pinned: action === "pin" });
          case "mute":
          case "unmute":
            return setPrefs(chat, { mutedUntil: action === "mute" ? new Date(setting.now() + listMuteMs).toISOString() : null });
          case "archive":
          case "unarchive":
            return setPrefs(chat, { archived: action === "archive" });
          case "markUnread":
            return setPrefs(chat, { markedUnread: true });
          case "markRead":
            return markRead(chat);
        }
      }, chatNotChanged);
    },

    removeChat(chatId, forEveryone) {
      return attempt(async () => {
        const chat = model.chat(chatId);
        if (!chat) return;
        if (model.selectedId.value === chatId) model.open(null);
        const engine = engineOrFail();
        if (chat.kind === "self") await engine.directory.clearHistory(chat.id, false);
        else {
          await engine.directory.removeChat(chat, forEveryone);
          model.setChats(model.chats.value.filter((c) => c.id !== chatId));
        }
      }, chatNotChanged);
    },

    async findPeople(query) {
      const q = query.trim().replace(/^@/, "");
      if (q === "") return [];
      return (
        (await setting
          .engine()
          ?.directory.searchUsers(q)
          .catch(() => [])) ?? []
      );
    },

    newChat(username, anonymously) {
      return attempt(async () => {
        const name = username.trim().replace(/^@/, "");
        const engine = engineOrFail();
        const chat = anonymously ? await setting.createAnonymous(name) : await engine.directory.openChatWithUsername(name);
        if (!model.chat(chat.id)) model.setChats([...model.chats.value, chat]);
        if (anonymously) void loadPersonas().catch(() => undefined);
        await setting.selectChat(chat.id);
      }, chatNotOpened);
    },

    acceptRequest() {
      return attempt(async () => {
        const chat = openChat();
        const requestId = model.selected.value?.requestId;
        if (!chat || !requestId) return;
        await engineOrFail().directory.acceptContactRequest(requestId);
        const next = new Map(model.requests.value);
        for (const [key, request] of next) if (request.id === requestId) next.delete(key);
        model.requests.value = next;
        if (chat.archived) await setPrefs(chat, { archived: false });
      }, requestNotAnswered);
    },

    declineRequest() {
      return attempt(async () => {
        const chat = openChat();
        const requestId = model.selected.value?.requestId;
        if (!chat || !requestId) return;
        await engineOrFail().directory.declineContactRequest(requestId, chat.id);
        model.open(null);
        model.setChats(model.chats.value.filter((c) => c.id !== chat.id));
      }, requestNotAnswered);
    },

    react(messageId, emoji) {
      return attempt(async () => {
        const found = entryOf(messageId);
        if (!found) return;
        const mine = model.thread.value.find((e) => e.id === messageId)?.reactions.some((r) => r.emoji === emoji && r.mine) ?? false;
        const sent = await engineOrFail().sender.sendChange(found.chat, { target: messageId, kind: "react", emoji, on: !mine }, true);
        model.addEntries(found.chat.id, [sent]);
      }, messageNotChanged);
    },

    pin(messageId, on) {
      return attempt(async () => {
        const found = entryOf(messageId);
        if (!found) return;
        const sent = await engineOrFail().sender.sendChange(found.chat, { target: messageId, kind: "pin", on });
        model.addEntries(found.chat.id, [sent]);
      }, messageNotChanged);
    },

    async forward(messageId, chatIds) {
      const found = entryOf(messageId);
      if (!found) return null;
      const engine = engineOrFail();
      const { entry } = found;
      const mine = engine.runtime.isMine(entry.from);
      const name = forwardName(entry, mine ? setting.myName() : (model.names.value.get(entry.from) ?? null), mine);
      for (const chatId of chatIds) {
        const target = model.chat(chatId);
        if (!target) continue;
        try {
          model.addEntries(target.id, [await engine.sender.forward(entry, target, name)]);
        } catch (failure) {
          return sendFailureText(failure);
        }
      }
      return null;
    },

    deleteForMe(messageId) {
      return attempt(async () => {
        const found = entryOf(messageId);
        if (!found) return;
        await engineOrFail().archive.deleteFromArchive(found.chat.id, [messageId]);
        model.removeEntry(found.chat.id, messageId);
      }, messageNotChanged);
    },

    deleteForEveryone(messageId) {
      return attempt(async () => {
        const found = entryOf(messageId);
        if (!found) return;
        await engineOrFail().sender.deleteForEveryone(found.entry);
        model.revoke(found.chat.id, messageId);
      }, messageNotChanged);
    },

    download,

    async saveFile(file) {
      const bridge = setting.bridge();
      try {
        const blob = await download(file);
        await bridge?.saveDownload(blob, file.name);
        return null;
      } catch (failure) {
        return failure instanceof Error && failure.name === "BadFile" ? failure.message : fileNotSaved;
      }
    },

    setMute(choice) {
      return attempt(async () => {
        const mutedUntil = mutedUntilFor(choice);
        if (model.selectedId.value === officialId) return setOfficialMute(mutedUntil);
        const chat = openChat();
        if (chat) await setPrefs(chat, { mutedUntil });
      }, chatNotChanged);
    },

    setAutoDelete(seconds) {
      return attempt(async () => {
        const chat = openChat();
        if (!chat) return;
        await engineOrFail().directory.setAutoDelete(chat.id, seconds);
        const current = model.chat(chat.id);
        if (current) model.updateChat({ ...current, autoDeleteSeconds: seconds });
      }, chatNotChanged);
    },

    async openLink(href) {
      if (!isOpenableLink(href)) return;
      await setting.bridge()?.openExternal(href);
    },

    async profileOf(userId) {
      const profile: PeerProfile = await engineOrFail().profiles.resolveProfile(userId);
      return { name: profile.name, bio: profile.bio ?? null, photo: profile.photo ?? null };
    },

    getHistory() {
      setting.events.dispatchEvent(new Event("cv-get-history"));
    },

    async loadOfficial() {
      const engine = setting.engine();
      if (!engine) return;
      const answer = await engine.runtime.call<{ posts?: { id?: unknown; text?: unknown; at?: unknown }[] }>(null, "GET", "/v1/official");
      const posts = (answer?.posts ?? [])
        .filter((p) => typeof p.id === "string" && typeof p.text === "string" && typeof p.at === "number")
        .map((p) => ({ id: p.id as string, text: p.text as string, at: p.at as number }))
        .sort((a, b) => a.at - b.at);
      const prefs = (await setting.vault()?.read())?.prefs ?? {};
      const muted = prefs[officialMuteKey];
      const channel: OfficialChannel = { posts, mutedUntil: typeof muted === "string" ? muted : null };
      model.official.value = channel;
    },

    officialSeen: () => markOfficialRead().catch(() => undefined),
    loadPersonas,
  };
}
