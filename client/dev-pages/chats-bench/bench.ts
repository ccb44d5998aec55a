// A development page for the chat screens' benchmark inside the real host: the chats screen drawn
// over the real read models (the list, the thread, the history pages, the composer, the message
// search), with the open chat's first page read from the encrypted local cache and older pages
// opened from sealed archive blobs under a history key. Timings are taken in the page, from the
// moment a person acts (or an answer is in hand) to the end of the frame that shows the result.
// Driven over the DevTools protocol by tests/e2e/bench/chats-screens.ts. Never part of a release build.
import { signal } from "@preact/signals";
import { h, render } from "preact";
import type { ChatsApp } from "../../app";
import type { ChatScreens } from "../../app/chat-screens";
import { createChatScreens } from "../../app/chat-screens";
import { ChatsModel } from "../../app/chats-model";
import { Composer } from "../../app/composer";
import { HistoryPages } from "../../app/history-pages";
import { MessageSearch } from "../../app/message-search";
import { Outbox } from "../../app/outbox";
import type { EventBus } from "../../messaging/bus";
import type { Archive } from "../../messaging/history/archive";
import { MessageSearch as HistorySearch } from "../../messaging/history/search";
import { openEntries, sealEntry } from "../../messaging/history/seal";
import type { Chat, HistoryEntry } from "../../messaging/types";
import { LocalCache } from "../../platform/store/cache";
import { ChatsScreen } from "../../ui/chats/chats-screen";
import "../../ui/theme.css";

const me = "me";
const now = Date.now();
const pageSize = 50;
/** The thread's chat and a second one to switch to. */
const threadChat = "c0";
const otherChat = "c1";

const sentences = [
  "See you at lunch tomorrow?",
  "I **really** liked the photos from the trip, especially the one by the lake",
  "ok",
  "The meeting moved to Thursday at 10:00, the room is the same as last time",
  "Can you send me the _draft_ before the evening? I want to read it on the train home",
  "haha",
  "Who is bringing the cake on Saturday?",
  "Sure, thanks!",
  "A longer note to check how the thread lays out a bubble that wraps over several lines: it talks about the garden, the new fence, the neighbours' dog and the weather for the weekend",
  "Here is the link: https://example.com/article",
];

const chatOf = (i: number): Chat => ({
  id: `c${i}`,
  as: null,
  me,
  kind: "direct",
  epoch: 0,
  autoDeleteSeconds: 0,
  pinned: false,
  archived: i === 999,
  markedUnread: false,
  mutedUntil: null,
  peer: { id: `u${i}`, username: `person_${i}`, badges: [] },
  devices: [],
  joinInfo: false,
});

/** The thread's entries, oldest first, 90 s apart, alternating authors in runs. */
function threadEntries(count: number, chatId: string): HistoryEntry[] {
  return Array.from({ length: count }, (_, i) => ({
    messageId: `${chatId}-m${i}`,
    chatId,
    from: Math.floor(i / 3) % 2 ? me : `u${chatId.slice(1)}`,
    at: now - (count - i) * 90_000,
    text: `${sentences[i % sentences.length]} (#${i})`,
  }));
}

/** Resolves after the frame that follows now has been drawn. */
const afterNextFrame = () =>
  new Promise<number>((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    }),
  );

const root = document.getElementById("screen")!;
root.style.blockSize = "100vh";

/** Resolves once `holds` is true of the page (checked at every change of its document). */
function whenDrawn(holds: () => boolean, timeoutMs = 20_000): Promise<void> {
  if (holds()) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => (observer.disconnect(), reject(new Error("not drawn in time"))), timeoutMs);
    const observer = new MutationObserver(() => {
      if (!holds()) return;
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

/** How long from `act` to the end of the frame that shows what `holds` checks. */
async function timeToDrawn(act: () => unknown, holds: () => boolean): Promise<number> {
  const start = performance.now();
  await act();
  await whenDrawn(holds);
  return (await afterNextFrame()) - start;
}

const threadList = () => document.querySelector<HTMLElement>('main [aria-label="Messages"]');
const shows = (messageId: string) => threadList()?.querySelector(`li[data-id="${CSS.escape(messageId)}"]`) != null;
const scrollerOf = (el: HTMLElement | null): HTMLElement => {
  for (let at = el; at; at = at.parentElement) if (/(auto|scroll)/.test(getComputedStyle(at).overflowY)) return at;
  throw new Error("no scroller");
};
const rowButton = (username: string) =>
  [...document.querySelectorAll<HTMLElement>('nav [role="listitem"], nav li')]
    .find((li) => li.getAttribute("aria-label")?.split(",")[0] === username)
    ?.querySelector("button");

const quantiles = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  return { n: values.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1]! };
};

interface Bench {
  model: ChatsModel;
  pages: HistoryPages;
  search: MessageSearch;
  cache: LocalCache;
  historyKey: Uint8Array;
  /** The thread's archive: pages of sealed blobs, newest page first, each page newest first as the service answers. */
  sealed: { messageId: string; blob: Uint8Array }[][];
  /** When each older archive page was asked for, its answer in hand, its blobs opened, its entries added, and the frame after that ended. */
  answers: { requested: number; at?: number; opened?: number; added?: number; drawn?: number }[];
  threadLength: number;
  /** Whether opening a chat reads its first page from the cache (else from what the page holds). */
  opening: { fromCache: boolean; reads: number[] };
}

let bench: Bench | null = null;

async function setUp(chatCount: number, threadLength: number): Promise<Record<string, number>> {
  const historyKey = crypto.getRandomValues(new Uint8Array(32));
  const cache = new LocalCache(indexedDB);
  const chats = Array.from({ length: chatCount }, (_, i) => chatOf(i));
  const thread = threadEntries(threadLength, threadChat);
  const other = threadEntries(pageSize, otherChat);
  const lastOf = new Map(
    chats
      .slice(2)
      .map((c, i) => [
        c.id,
        [{ messageId: `${c.id}-last`, chatId: c.id, from: c.peer!.id, at: now - (i + 1) * 600_000, text: sentences[i % sentences.length]! }],
      ]),
  );

  let started = performance.now();
  await cache.writeList(historyKey, chats);
  await cache.writeChat(historyKey, threadChat, thread.slice(-pageSize));
  await cache.writeChat(historyKey, otherChat, other);
  const cacheWrite = performance.now() - started;

  // The archive as the service would answer it: pages of 50, newest first.
  started = performance.now();
  const sealed: Bench["sealed"] = [];
  for (let end = thread.length; end > 0; end -= pageSize) {
    const page = thread.slice(Math.max(0, end - pageSize), end).reverse();
    sealed.push(await Promise.all(page.map(async (e) => ({ messageId: e.messageId, blob: await sealEntry(historyKey, e) }))));
  }
  const seal = performance.now() - started;

  const model = new ChatsModel({ isMine: (id) => id === me, now: () => now });
  const answers: Bench["answers"] = [];
  const pages = new HistoryPages({
    fetchPage: async (chatId, cursor) => {
      const index = cursor === null ? 0 : Number(cursor);
      if (chatId !== threadChat) return { entries: [], next: null };
      const answer: Bench["answers"][number] = { requested: performance.now() };
      if (cursor !== null) answers.push(answer);
      // A service's answer comes in a task of its own, never inside the one that asked for it.
      await new Promise((resolve) => setTimeout(resolve));
      answer.at = performance.now();
      // Opened as the archive opens a page it fetched.
      const entries = (await openEntries(historyKey, chatId, sealed[index]!)).filter((e): e is HistoryEntry => e !== null);
      answer.opened = performance.now();
      return { entries: entries.reverse(), next: index + 1 < sealed.length ? String(index + 1) : null };
    },
    shown: (chatId) => model.entries.value.get(chatId) ?? [],
    add: (chatId, list) => {
      model.addEntries(chatId, list);
      const last = answers[answers.length - 1];
      if (last && last.added === undefined) {
        last.added = performance.now();
        // The thread draws the entries before the next frame: its end is when the page shows.
        void afterNextFrame().then((at) => (last.drawn = at));
      }
    },
  });
  const outbox = new Outbox({
    engine: {
      sendText: async (c, text, _uploads, _progress, options) => ({
        messageId: options.messageId!,
        chatId: c.id,
        from: me,
        at: Date.now(),
        text,
        deleteToken: "t",
      }),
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
      sendChange: async (c, change) => ({ messageId: "op", chatId: c.id, from: me, at: Date.now(), text: "", op: change }),
      sendTyping: () => undefined,
      prepare: () => Promise.reject(new Error("no files here")),
      upload: () => ({ size: 0, upload: () => Promise.reject(new Error("no files here")) }),
    },
    outbox,
    model,
  });
  const opening = { fromCache: true, reads: [] as number[] };
  // Opening a chat as the chats page does; its first page comes from the encrypted cache.
  const selectChat = async (chatId: string | null) => {
    if (chatId === null) return;
    if (opening.fromCache) {
      const started = performance.now();
      const cached = (await cache.readChat(historyKey, chatId)) as HistoryEntry[] | null;
      opening.reads.push(performance.now() - started);
      if (cached) model.addEntries(chatId, cached);
    }
    model.open(chatId);
    const opened = model.chat(chatId);
    if (!opened) return;
    outbox.open(opened);
    void composer.open(opened);
    void pages.open(opened.id);
  };
  const screens: ChatScreens = {
    ...createChatScreens({
      engine: () => null,
      bridge: () => null,
      vault: () => null,
      model,
      now: () => now,
      events: window,
      selectChat,
      myName: () => null,
      createAnonymous: () => Promise.reject(new Error("not here")),
    }),
    chooseRow: async (row) => selectChat(row.id),
    findPeople: async () => [],
  };
  const search = new MessageSearch({
    chats: () => model.chats.value,
    entries: () => model.entries.value,
    names: () => model.names.value,
    myUserId: () => me,
    searchHistory: () => null,
    selectChat,
    now: () => now,
  });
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
    messageSearch: search,
    safety: { states: signal(new Map()), check: async () => undefined, forget: () => undefined },
    settings: { open: () => undefined },
    selectChat,
    closeChat: () => model.open(null),
    signOut: async () => undefined,
    loadOlder: () => pages.loadOlder(),
    threadShown: () => undefined,
  } as unknown as ChatsApp;

  // The start: the chat list from the cache, then the list drawn.
  started = performance.now();
  const listed = (await cache.readList(historyKey)) as Chat[];
  const cacheReadList = performance.now() - started;
  // All read, so a chat opens at its end.
  model.showListed(listed, new Map(), Object.fromEntries(listed.map((c) => [c.id, { read: now }])));
  // As at the start, every chat shows what the cache kept of it.
  model.addEntries(threadChat, thread.slice(-pageSize));
  model.addEntries(otherChat, other);
  for (const [chatId, list] of lastOf) model.addEntries(chatId, list);
  const listDraw = await timeToDrawn(
    () => render(h(ChatsScreen, { app }), root),
    () => rowButton("person_2") != null,
  );
  bench = { model, pages, search, cache, historyKey, sealed, answers, threadLength, opening };
  return { cacheWrite, seal, cacheReadList, listDraw };
}

function ready(): Bench {
  if (!bench) throw new Error("set up first");
  return bench;
}

/** The list drawn again: switching to the archived view and back, and a message that moves a chat to the top. */
async function listRedraws(rounds: number): Promise<{ views: number[]; reorder: number[] }> {
  const { model } = ready();
  const views: number[] = [];
  const reorder: number[] = [];
  const viewButton = (name: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('[role="group"] button')].find((b) => b.textContent?.startsWith(name))!;
  for (let i = 0; i < rounds; i++) {
    await timeToDrawn(
      () => viewButton("Archived").click(),
      () => rowButton("person_999") != null,
    );
    views.push(
      await timeToDrawn(
        () => viewButton("Chats").click(),
        () => rowButton("person_2") != null,
      ),
    );
    const moved = `person_${900 + i}`;
    reorder.push(
      await timeToDrawn(
        () =>
          model.addEntries(`c${900 + i}`, [
            { messageId: `move-${i}`, chatId: `c${900 + i}`, from: `u${900 + i}`, at: now + i, text: "moves to the top" },
          ]),
        () => rowButton(moved) != null,
      ),
    );
  }
  return { views, reorder };
}

/** Opens the thread's chat and the other one in turn: the click to the first page drawn, and how long each cache read took. */
async function openChats(rounds: number, fromCache: boolean): Promise<{ times: number[]; reads: number[] }> {
  const b = ready();
  b.opening.fromCache = fromCache;
  b.opening.reads = [];
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    for (const [username, last] of [
      ["person_0", `${threadChat}-m${b.threadLength - 1}`],
      ["person_1", `${otherChat}-m${pageSize - 1}`],
    ] as const) {
      times.push(
        await timeToDrawn(
          () => rowButton(username)!.click(),
          () => shows(last),
        ),
      );
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  return { times, reads: b.opening.reads };
}

/**
 * Opens the thread's chat and scrolls up until every archive page is loaded. For each page: from its
 * answer to the end of the frame after its entries were added (the frame that draws them), how much
 * of that went to opening its 50 blobs, the same from the moment the thread asked for it, and the
 * time from the answer to the next frame after this page's own check that they were added (how it
 * was measured before).
 */
async function loadWholeThread(): Promise<{ pages: number[]; opening: number[]; asked: number[]; checked: number[]; entries: number }> {
  const b = ready();
  b.opening.fromCache = true;
  rowButton("person_0")!.click();
  await whenDrawn(() => threadList() !== null);
  // The newest archive page answers first and tells whether older ones exist.
  while (b.pages.state.value.chatId !== threadChat || !b.pages.state.value.more) await afterNextFrame();
  const checked: number[] = [];
  for (;;) {
    const history = b.pages.state.value;
    if (!history.more && !history.loadingOlder) break;
    const before = b.answers.length;
    scrollerOf(threadList()).scrollTop = 0;
    // The thread asks for the next page when it comes near its top.
    const started = performance.now();
    while (b.answers.length === before || b.answers[b.answers.length - 1]!.added === undefined) {
      if (performance.now() - started > 20_000) throw new Error("no older page came");
      await new Promise((r) => setTimeout(r, 1));
    }
    const answer = b.answers[b.answers.length - 1]!;
    checked.push((await afterNextFrame()) - answer.at!);
    // Let the thread settle (heights measured, anchor kept) before the next page.
    await afterNextFrame();
  }
  const answered = b.answers.filter((a) => a.drawn !== undefined);
  return {
    pages: answered.map((a) => a.drawn! - a.at!),
    opening: answered.map((a) => a.opened! - a.at!),
    asked: answered.map((a) => a.drawn! - a.requested),
    checked,
    entries: b.model.entries.value.get(threadChat)?.length ?? 0,
  };
}

/** Scrolls down through `count` entries from where the thread stands, a step each frame: every frame's length. */
async function scrollThrough(count: number, stepPx: number): Promise<{ frames: number[]; passed: number }> {
  const b = ready();
  const scroller = scrollerOf(threadList());
  const order = new Map((b.model.entries.value.get(threadChat) ?? []).map((e, i) => [e.messageId, i]));
  const firstInView = () => {
    const top = scroller.getBoundingClientRect().top;
    for (const li of threadList()!.querySelectorAll<HTMLElement>("li[data-id]")) {
      if (li.getBoundingClientRect().bottom > top) return order.get(li.dataset["id"]!) ?? 0;
    }
    return 0;
  };
  const from = firstInView();
  const frames: number[] = [];
  let last = await afterNextFrame();
  while (firstInView() - from < count && scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
    scroller.scrollTop += stepPx;
    const at = await new Promise<number>((resolve) => requestAnimationFrame(resolve));
    frames.push(at - last);
    last = at;
  }
  return { frames, passed: firstInView() - from };
}

/** Messages arriving in the open chat while it is at its end: each one's arrival to its drawing. */
async function appendIncoming(count: number): Promise<number[]> {
  const { model } = ready();
  const scroller = scrollerOf(threadList());
  scroller.scrollTop = scroller.scrollHeight;
  await afterNextFrame();
  await afterNextFrame();
  const times: number[] = [];
  for (let i = 0; i < count; i++) {
    const entry: HistoryEntry = {
      messageId: `in-${i}`,
      chatId: threadChat,
      from: "u0",
      at: now + 1000 + i,
      text: `${sentences[i % sentences.length]} (new ${i})`,
    };
    times.push(
      await timeToDrawn(
        () => {
          // As the chats page takes a "message" event.
          model.messageArrived(entry, true, 0);
        },
        () => shows(entry.messageId),
      ),
    );
    await new Promise((r) => setTimeout(r, 100));
  }
  return times;
}

/** Queries typed into the search field over the loaded entries: the input to the hits drawn. */
async function searchQueries(queries: readonly string[]): Promise<{ query: string; ms: number; hits: number }[]> {
  const { search } = ready();
  const field = document.querySelector<HTMLInputElement>('input[type="search"]')!;
  const type = (text: string) => {
    field.value = text;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const results: { query: string; ms: number; hits: number }[] = [];
  for (const query of queries) {
    const ms = await timeToDrawn(
      () => type(query),
      () => search.state.value.query === query && document.querySelector('nav [aria-label="Messages"], .chats-empty') !== null,
    );
    results.push({ query, ms, hits: search.state.value.hits.length });
    type("");
    await afterNextFrame();
  }
  return results;
}

/** The engine's search over a whole chat of the same entries kept in memory: each query's time once loaded. */
async function historySearch(queries: readonly string[]): Promise<{ query: string; ms: number; hits: number }[]> {
  const { model } = ready();
  const entries = [...(model.entries.value.get(threadChat) ?? [])];
  const archive = { fetchWholeChat: async () => entries } as unknown as Archive;
  const bus = { on: () => () => undefined } as unknown as EventBus;
  const engineSearch = new HistorySearch(archive, bus, () => me);
  await engineSearch.searchMessages([threadChat], "load it");
  const results: { query: string; ms: number; hits: number }[] = [];
  for (const query of queries) {
    const started = performance.now();
    const hits = await engineSearch.searchMessages([threadChat], query);
    results.push({ query, ms: performance.now() - started, hits: hits.length });
  }
  return results;
}

Object.assign(window, {
  chatsBench: { setUp, listRedraws, openChats, loadWholeThread, scrollThrough, appendIncoming, searchQueries, historySearch, quantiles },
});
