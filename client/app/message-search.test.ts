import { afterEach, describe, expect, it, vi } from "vitest";
import type { ThreadMessage } from "../messaging/history/thread";
import type { Chat, HistoryEntry } from "../messaging/types";
import { archiveSearchAfterMs, MessageSearch, mergeHits, searchEntries, searchNeedle, snippetOf } from "./message-search";
import { testChat } from "./testing/chats";

const now = Date.UTC(2026, 11, 31, 12, 0);
const entry = (chatId: string, id: string, at: number, text: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: id,
  chatId,
  from: "peer",
  at,
  text,
  ...extra,
});
const ids = (hits: readonly { messageId: string }[]) => hits.map((h) => h.messageId);

describe("the query", () => {
  it.each([
    ["  Lunch ", "lunch"],
    ["ok", "ok"],
    ["l", null],
    ["  a  ", null],
    ["", null],
  ])("%j searches for %j", (query, needle) => {
    expect(searchNeedle(query)).toBe(needle);
  });
});

describe("searching the entries the page holds", () => {
  const entries = new Map<string, readonly HistoryEntry[]>([
    [
      "c1",
      [
        entry("c1", "m1", now - 5000, "Lunch at noon?"),
        entry("c1", "m2", now - 4000, "no lunch for me"),
        // The peer's edit changes what is found; a reaction is never a hit.
        entry("c1", "e1", now - 3000, "", { op: { kind: "edit", target: "m2", text: "dinner then" } }),
        entry("c1", "r1", now - 2000, "", { op: { kind: "react", target: "m1", emoji: "👍", on: true } }),
      ],
    ],
    ["c2", [entry("c2", "m3", now - 1000, "LUNCH is ready"), entry("c2", "m4", now - 6000, "lunchbox")]],
  ]);

  it.each([
    ["lunch", 40, ["m3", "m1", "m4"]],
    ["lunch", 2, ["m3", "m1"]],
    ["dinner", 40, ["m2"]],
    ["no lunch", 40, []],
    ["zebra", 40, []],
  ])("%j (limit %i) finds %j, newest first", (needle, limit, found) => {
    expect(ids(searchEntries(entries, needle, "me", limit))).toEqual(found);
  });

  it("works a chat's messages out again only when its entries changed", () => {
    const memo = new WeakMap();
    const list = [entry("c1", "m1", now - 5000, "hello there")];
    expect(ids(searchEntries(new Map([["c1", list]]), "hello", "me", 40, memo))).toEqual(["m1"]);
    // The same list, changed in place, is not read again; a new list (as the read model makes) is.
    list.push(entry("c1", "m2", now, "hello again"));
    expect(ids(searchEntries(new Map([["c1", list]]), "hello", "me", 40, memo))).toEqual(["m1"]);
    expect(ids(searchEntries(new Map([["c1", [...list]]]), "hello", "me", 40, memo))).toEqual(["m2", "m1"]);
  });
});

describe("a hit's snippet", () => {
  const long = `${"word ".repeat(20)}the lunch place ${"more ".repeat(30)}`.trim();
  it.each([
    ["short text, whole", "see you at lunch", "lunch", "see you at lunch", "lunch"],
    ["markup left out", "**Lunch** at _noon_", "lunch", "Lunch at _noon_", "Lunch"],
    ["cut at a word before the match and after its length", long, "lunch", `…word word word the lunch place ${"more ".repeat(12).trim()}…`, "lunch"],
    ["a match inside a spoiler is not shown", "||the lunch secret||", "lunch", "(spoiler)", null],
  ])("%s", (_, text, needle, snippet, marked) => {
    const found = snippetOf(text, needle);
    expect(found.snippet).toBe(snippet);
    expect(found.match && found.snippet.slice(found.match.start, found.match.end)).toBe(marked);
  });
});

describe("merging the page's hits with the whole histories'", () => {
  const hit = (chatId: string, id: string, at: number, text = "x"): ThreadMessage => entry(chatId, id, at, text);
  it("keeps each message once, the page's copy first, newest first, up to the limit", () => {
    const merged = mergeHits(
      [hit("c1", "m2", 20, "edited"), hit("c1", "m1", 10)],
      [hit("c1", "m2", 20, "old"), hit("c2", "m2", 30), hit("c1", "m0", 5)],
      3,
    );
    expect(merged.map((m) => `${m.chatId}/${m.messageId}/${m.text}`)).toEqual(["c2/m2/x", "c1/m2/edited", "c1/m1/x"]);
  });
});

describe("the search field's messages", () => {
  afterEach(() => vi.useRealTimers());

  function setUp(history: (chatIds: readonly string[], query: string) => Promise<ThreadMessage[]>) {
    vi.useFakeTimers();
    const chats: Chat[] = [
      testChat("c1", { peer: { id: "u-maria", username: "maria", badges: [] } }),
      testChat("c2", { peer: { id: "u-tom", username: "tom", badges: [] } }),
    ];
    const entries = new Map<string, readonly HistoryEntry[]>([["c1", [entry("c1", "m1", now - 60_000, "lunch today?")]]]);
    const asked: string[] = [];
    const search = new MessageSearch({
      chats: () => chats,
      entries: () => entries,
      names: () => new Map([["u-maria", "Maria"]]),
      myUserId: () => "me",
      searchHistory: () => (chatIds, query) => (asked.push(`${chatIds.join(",")} ${query}`), history(chatIds, query)),
      selectChat: async (chatId) => void asked.push(`open ${chatId}`),
      now: () => now,
    });
    return { search, asked };
  }

  it("shows the page's hits at once and the whole histories' after typing pauses", async () => {
    const { search, asked } = setUp(async () => [entry("c2", "old", now - 9 * 86_400_000, "the lunch of last week")]);
    search.setQuery("lun");
    search.setQuery("lunch");
    expect(search.state.value).toMatchObject({ query: "lunch", searching: true });
    expect(search.state.value.hits).toEqual([
      {
        chatId: "c1",
        messageId: "m1",
        kind: "direct",
        username: "maria",
        name: "Maria",
        snippet: "lunch today?",
        match: { start: 0, end: 5 },
        at: now - 60_000,
        time: "time",
      },
    ]);
    await vi.advanceTimersByTimeAsync(archiveSearchAfterMs);
    // One whole-history search, for the query typing stopped at.
    expect(asked).toEqual(["c1,c2 lunch"]);
    expect(search.state.value.searching).toBe(false);
    expect(search.state.value.hits.map((h) => [h.messageId, h.username, h.time])).toEqual([
      ["m1", "maria", "time"],
      ["old", "tom", "date"],
    ]);
  });

  it("drops an answer for an earlier query, and every hit when cleared", async () => {
    let answer = (_: ThreadMessage[]) => undefined as void;
    const { search } = setUp(() => new Promise((resolve) => (answer = resolve)));
    search.setQuery("lunch");
    await vi.advanceTimersByTimeAsync(archiveSearchAfterMs);
    search.setQuery("x");
    answer([entry("c2", "late", now, "lunch")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(search.state.value).toEqual({ query: "x", hits: [], searching: false });
    search.setQuery("lunch");
    search.clear();
    await vi.advanceTimersByTimeAsync(archiveSearchAfterMs);
    expect(search.state.value).toEqual({ query: "", hits: [], searching: false });
  });

  it("keeps the page's hits when the whole-history search fails", async () => {
    const { search } = setUp(() => Promise.reject(new Error("offline")));
    search.setQuery("lunch");
    await vi.advanceTimersByTimeAsync(archiveSearchAfterMs);
    expect(search.state.value.searching).toBe(false);
    expect(ids(search.state.value.hits)).toEqual(["m1"]);
  });

  it("opens the chosen hit's chat, which takes the message to show once", async () => {
    const { search, asked } = setUp(async () => []);
    await search.open({ chatId: "c1", messageId: "m1" });
    expect(asked).toEqual(["open c1"]);
    expect(search.take("c2")).toBeNull();
    expect(search.take("c1")).toBe("m1");
    expect(search.take("c1")).toBeNull();
  });
});
