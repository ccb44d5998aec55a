// The chats page's application layer for the chat screens' browser tests: the real read models (the
// chats model, the history pages, the message search), the composer and the outbox, over a stand-in
// engine whose commands write down what the screens asked for.
import { signal } from "@preact/signals";
import type { Chat, ChatsApp, HistoryEntry } from "../../../app";
import type { ChatScreens } from "../../../app/chat-screens";
import { createChatScreens } from "../../../app/chat-screens";
import { ChatsModel } from "../../../app/chats-model";
import { Composer } from "../../../app/composer";
import { HistoryPages } from "../../../app/history-pages";
import { MessageSearch } from "../../../app/message-search";
import { Outbox } from "../../../app/outbox";
import { createChatSafety } from "../../../app/safety";
import { testChat } from "../../../app/testing/chats";

export const now = Date.now();

/** A direct chat with the peer `p-<id>`; `extra` overrides fields. */
export const chat = (id: string, username: string, extra: Partial<Chat> = {}): Chat =>
  testChat(id, { peer: { id: `p-${id}`, username, badges: [] }, ...extra });

export const entry = (chatId: string, id: string, from: string, at: number, text: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: id,
  chatId,
  from,
  at,
  text,
  ...extra,
});

export interface FakeAppSetUp {
  /** The first listing; none means nothing was listed yet. */
  chats: Chat[];
  /** What the page holds of each chat's history. */
  entries: HistoryEntry[];
  /** The chat open from the start. */
  open?: string | null;
  /** The open chat's one older page in the archive, and when it arrives. */
  older?: HistoryEntry[];
  olderArrives?: Promise<void>;
  /** Every chat read up to this time; without it none has a mark and all count as read. */
  readUpTo?: number;
  listError?: string | null;
  /** What a search of the whole histories finds (matching the query); without it they cannot be searched. */
  archive?: HistoryEntry[];
}

export interface FakeApp {
  app: ChatsApp;
  /** The commands asked for, in order, each as its name and arguments. */
  calls: string[];
  model: ChatsModel;
  outbox: Outbox;
}

export function fakeChatsApp(setUp: FakeAppSetUp): FakeApp {
  const { chats, entries, older = [], olderArrives = Promise.resolve(), readUpTo, archive } = setUp;
  const calls: string[] = [];
  const model = new ChatsModel({ isMine: (id) => id === "me", now: () => now });
  const marks = readUpTo === undefined ? {} : Object.fromEntries(chats.map((c) => [c.id, { read: readUpTo }]));
  if (chats.length > 0) model.showListed(chats, new Map(), marks);
  for (const c of chats)
    model.addEntries(
      c.id,
      entries.filter((e) => e.chatId === c.id),
    );
  model.listError.value = setUp.listError ?? null;
  const outbox = new Outbox({
    engine: {
      sendText: async (c, text, _uploads, _progress, options) => {
        calls.push(`send ${text}`);
        return { messageId: options.messageId!, chatId: c.id, from: "me", at: Date.now(), text: text.trim(), deleteToken: "t" };
      },
      ensureGroup: async () => undefined,
      shareProfileWith: async () => undefined,
    },
    model,
    now: () => now,
    isVisible: () => true,
    putBack: async () => undefined,
    guardUnload: () => undefined,
  });
  const composer = new Composer({
    engine: {
      readDraft: async () => "",
      saveDraft: async () => undefined,
      sendChange: async (c, change) => {
        calls.push(`change ${JSON.stringify(change)}`);
        return { messageId: "op", chatId: c.id, from: "me", at: Date.now(), text: "", op: change };
      },
      sendTyping: () => undefined,
      prepare: () => Promise.reject(new Error("no files here")),
      upload: () => ({ size: 0, upload: () => Promise.reject(new Error("no files here")) }),
    },
    outbox,
    model,
  });
  const real = createChatScreens({
    engine: () => null,
    bridge: () => null,
    vault: () => null,
    model,
    now: () => now,
    events: window,
    selectChat: async (chatId) => void model.open(chatId),
    myName: () => null,
    createAnonymous: () => Promise.reject(new Error("not here")),
  });
  const recorded =
    (name: keyof ChatScreens) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args.map((a) => JSON.stringify(a))].join(" "));
      return null;
    };
  const screens: ChatScreens = {
    ...real,
    rowAction: async (row, action) => (calls.push(`rowAction ${row.key} ${action}`), null),
    removeChat: recorded("removeChat"),
    openLink: async (href) => void calls.push(`openLink ${JSON.stringify(href)}`),
    findPeople: async () => [],
  };
  const pages = new HistoryPages({
    fetchPage: async (_chatId, cursor) => {
      if (cursor === null) return { entries: [], next: older.length > 0 ? "older" : null };
      await olderArrives;
      return { entries: older, next: null };
    },
    shown: (chatId) => model.entries.value.get(chatId) ?? [],
    add: (chatId, list) => model.addEntries(chatId, list),
  });
  const select = (chatId: string | null) => {
    model.open(chatId);
    const opened = model.chat(chatId);
    if (opened) {
      outbox.open(opened);
      void composer.open(opened);
      void pages.open(opened.id);
    }
  };
  select(setUp.open ?? null);
  const app = {
    screen: signal({ kind: "chats" }),
    chatList: model.list,
    chatRows: model.rows,
    chatsError: model.listError,
    selectedChat: model.selected,
    thread: model.thread,
    pinnedMessages: model.pinned,
    history: pages.state,
    hasHistoryKey: signal(true),
    accountPrompts: signal(null),
    composer,
    screens,
    safety: createChatSafety({ engine: () => null, vault: () => null }),
    messageSearch: new MessageSearch({
      chats: () => model.chats.value,
      entries: () => model.entries.value,
      names: () => model.names.value,
      myUserId: () => "me",
      searchHistory: () =>
        archive ? async (_chatIds: readonly string[], query: string) => archive.filter((e) => e.text.toLowerCase().includes(query)) : null,
      selectChat: async (chatId) => {
        calls.push(`open ${chatId}`);
        select(chatId);
      },
      now: () => now,
    }),
    settings: { open: () => calls.push("settings") },
    selectChat: async (chatId: string | null) => select(chatId),
    closeChat: () => model.open(null),
    signOut: async () => void calls.push("signOut"),
    loadOlder: () => pages.loadOlder(),
    threadShown: () => undefined,
  } as unknown as ChatsApp;
  return { app, calls, model, outbox };
}
