import { beforeEach, describe, expect, it } from "vitest";
import type { Messaging } from "../messaging/engine";
import type { Chat, HistoryEntry, Marks } from "../messaging/types";
import { ApiError } from "../platform/api/errors";
import type { ChatRow, RowAction } from "./chat-list";
import { chatNotChanged, createChatScreens, listMuteMs, muteForever } from "./chat-screens";
import type { MuteChoice } from "./chat-screens";
import { ChatsModel } from "./chats-model";
import { testChat } from "./testing/chats";

const now = 1_700_000_000_000;
const chat = (extra: Partial<Chat> = {}): Chat => testChat("c1", { peer: { id: "ann", username: "ann_x", badges: [] }, ...extra });
const fromAnn = (id: string, at: number): HistoryEntry => ({ messageId: id, chatId: "c1", from: "ann", at, text: id });

let calls: string[];
let failure: Error | null;
let model: ChatsModel;

/** The engine as these commands use it; it records each call and fails when told. */
function engine(): Messaging {
  const record = (text: string) => {
    calls.push(text);
    if (failure) throw failure;
  };
  return {
    directory: {
      setChatPrefs: async (chatId: string, prefs: object) => record(`prefs ${chatId} ${JSON.stringify(prefs)}`),
      removeChat: async (c: Chat, forEveryone: boolean) => record(`remove ${c.id} ${forEveryone}`),
      clearHistory: async (chatId: string, forEveryone: boolean) => record(`clear ${chatId} ${forEveryone}`),
      setAutoDelete: async (chatId: string, seconds: number) => record(`auto-delete ${chatId} ${seconds}`),
    },
    receipts: {
      markRead: async (c: Chat, upTo: number, receipt: boolean, messageId: string) => record(`read ${c.id} ${upTo} ${receipt} ${messageId}`),
    },
    marks: { marksOf: async (): Promise<Marks> => ({ read: 20 }) },
  } as unknown as Messaging;
}

function screens(chats: Chat[], entries: HistoryEntry[] = [], requests = false) {
  model = new ChatsModel({ isMine: (id) => id === "me", now: () => now });
  model.showListed(chats, requests ? new Map([["ann", { id: "r1", userId: "ann", direction: "incoming" }]]) : new Map(), {});
  model.addEntries("c1", entries);
  const e = engine();
  return createChatScreens({
    engine: () => e,
    bridge: () => null,
    vault: () => null,
    model,
    now: () => now,
    events: new EventTarget(),
    selectChat: async () => undefined,
    myName: () => null,
    createAnonymous: () => Promise.reject(new Error("not here")),
  });
}
const rowOf = (id: string): ChatRow => model.list.value.rows.find((r) => r.key === id)!;

beforeEach(() => {
  calls = [];
  failure = null;
});

describe("the row menu", () => {
  it.each<[string, Chat, HistoryEntry[], boolean, RowAction, string[]]>([
    ["pin", chat(), [], false, "pin", ['prefs c1 {"pinned":true}']],
    ["mute for 3,650 days", chat(), [], false, "mute", [`prefs c1 {"mutedUntil":"${new Date(now + listMuteMs).toISOString()}"}`]],
    ["unmute", chat({ mutedUntil: new Date(now + 1000).toISOString() }), [], false, "unmute", ['prefs c1 {"mutedUntil":null}']],
    ["archive", chat(), [], false, "archive", ['prefs c1 {"archived":true}']],
    ["mark as unread", chat(), [], false, "markUnread", ['prefs c1 {"markedUnread":true}']],
    [
      "mark as read: the mark goes, then the newest message of the other person is read with a receipt",
      chat({ markedUnread: true }),
      [fromAnn("m1", 10), fromAnn("m2", 20), { ...fromAnn("mine", 30), from: "me" }],
      false,
      "markRead",
      ['prefs c1 {"markedUnread":false}', "read c1 20 true m2"],
    ],
    ["mark as read without a receipt while their request waits", chat(), [fromAnn("m1", 10)], true, "markRead", ["read c1 10 false m1"]],
  ])("%s", async (_name, c, entries, request, action, expected) => {
    const s = screens([c], entries, request);
    expect(await s.rowAction(rowOf("c1"), action as Exclude<RowAction, "delete" | "clear">)).toBeNull();
    expect(calls).toEqual(expected);
  });

  it("shows the new preference at once and reads the marks again after marking read", async () => {
    const s = screens([chat()], [fromAnn("m1", 10)]);
    await s.rowAction(rowOf("c1"), "pin");
    expect(rowOf("c1").pinned).toBe(true);
    await s.rowAction(rowOf("c1"), "markRead");
    expect(model.marks.value["c1"]).toEqual({ read: 20 });
  });

  it.each<[string, Error, string]>([
    ["the service's message", new ApiError(409, { error: { code: "busy", message: "The chat is busy." } }), "The chat is busy."],
    ["the screen's sentence otherwise", new Error("socket closed"), chatNotChanged],
  ])("a failure answers %s", async (_name, error, text) => {
    const s = screens([chat()]);
    failure = error;
    expect(await s.rowAction(rowOf("c1"), "pin")).toBe(text);
    expect(rowOf("c1").pinned).toBe(false);
  });

  it("deletes a direct chat for both when asked, and clears the self chat instead", async () => {
    const s = screens([chat(), chat({ id: "self", kind: "self", peer: null })]);
    model.open("c1");
    expect(await s.removeChat("c1", true)).toBeNull();
    expect(model.selectedId.value).toBeNull();
    expect(model.chat("c1")).toBeNull();
    expect(await s.removeChat("self", true)).toBeNull();
    expect(calls).toEqual(["remove c1 true", "clear self false"]);
  });
});

describe("the chat information", () => {
  it.each<[MuteChoice, string | null]>([
    ["hour", new Date(now + 3_600_000).toISOString()],
    ["hours8", new Date(now + 28_800_000).toISOString()],
    ["week", new Date(now + 604_800_000).toISOString()],
    ["forever", muteForever],
    ["off", null],
  ])("mute %s", async (choice, until) => {
    const s = screens([chat()]);
    model.open("c1");
    await s.setMute(choice);
    expect(calls).toEqual([`prefs c1 ${JSON.stringify({ mutedUntil: until })}`]);
  });

  it("sets auto-delete and shows the timer on the row", async () => {
    const s = screens([chat()]);
    model.open("c1");
    await s.setAutoDelete(86_400);
    expect([calls, rowOf("c1").timer]).toEqual([["auto-delete c1 86400"], true]);
  });
});
