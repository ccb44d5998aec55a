import { describe, expect, it } from "vitest";
import type { Attachment } from "../messaging/content";
import type { ContactRequest } from "../messaging/directory";
import type { Chat, HistoryEntry, Marks } from "../messaging/types";
import type { ListSource, OfficialSummary } from "./chat-list";
import { chatList, officialId, summarise, timeForm, unreadTotal, viewAfterChange } from "./chat-list";
import { testChat } from "./testing/chats";

const now = new Date(2024, 5, 12, 15, 0).getTime();
const hour = 3_600_000;
const day = 24 * hour;
const later = new Date(now + day).toISOString();

const chat = testChat;
const self = (extra: Partial<Chat> = {}) => chat("self", { kind: "self", peer: null, ...extra });

let n = 0;
const entry = (chatId: string, at: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: `m${n++}`,
  chatId,
  from: `peer-${chatId}`,
  at,
  text: `hello ${chatId}`,
  ...extra,
});
const file = (kind: Attachment["kind"]): Attachment => ({ fileId: "f", key: "k", kind, name: "n", size: 1 });

function source(chats: Chat[], entries: HistoryEntry[] = [], extra: Partial<ListSource> = {}): ListSource {
  const byChat = new Map<string, HistoryEntry[]>();
  for (const e of entries)
    byChat.set(
      e.chatId,
      [...(byChat.get(e.chatId) ?? []), e].sort((a, b) => a.at - b.at),
    );
  return {
    chats,
    entries: byChat,
    marks: {},
    since: 0,
    older: new Map(),
    requests: new Map(),
    typing: new Map(),
    presence: {},
    names: new Map(),
    selectedId: null,
    listed: true,
    known: true,
    official: null,
    now,
    isMine: (id) => id === "me" || id === "persona-1",
    ...extra,
  };
}
const rowsOf = (s: ListSource, view: "chats" | "archived" = "chats") => chatList(s, view).rows;
const keys = (s: ListSource, view: "chats" | "archived" = "chats") => rowsOf(s, view).map((r) => r.key);
const incoming = (userId: string): Map<string, ContactRequest> => new Map([[userId, { id: "r1", userId, direction: "incoming" }]]);

describe("the order of the rows", () => {
  it("puts the self chat first, pinned chats in the service's order, then the rest newest first", () => {
    const chats = [chat("old"), chat("pin2", { pinned: true }), chat("new"), self(), chat("pin1", { pinned: true }), chat("empty")];
    const s = source(chats, [entry("old", now - 5 * day), entry("pin2", now - 9 * day), entry("new", now - hour), entry("pin1", now - hour)]);
    expect(keys(s)).toEqual(["self", "pin2", "pin1", "new", "old", "empty"]);
  });

  it("without a self chat starts with Saved Messages and the official channel; with one, the channel follows it", () => {
    const official: OfficialSummary = { posts: [{ id: "1", text: "**News**", at: now - hour }], read: 0, mutedUntil: null };
    expect(keys(source([chat("a")], [], { official }))).toEqual(["saved", officialId, "a"]);
    expect(keys(source([self(), chat("a")], [], { official }))).toEqual(["self", officialId, "a"]);
    // Until the service has listed the chats, no row is made up.
    expect(keys(source([chat("a")], [], { official, listed: false }))).toEqual(["a"]);
    expect(rowsOf(source([chat("a")], [], { official }))[1]).toMatchObject({ preview: "News", time: "time", unread: 1 });
  });

  it("shows the message requests row when an archived chat is a request, and opens nothing else for it", () => {
    const s = source([chat("a"), chat("req", { archived: true }), chat("arch", { archived: true })], [], { requests: incoming("peer-req") });
    expect(keys(s)).toEqual(["saved", "requests", "a"]);
    expect(rowsOf(s)[1]).toMatchObject({ id: null, kind: "requests", count: 1 });
    expect(keys(s, "archived")).toEqual(["req", "arch"]);
  });

  it.each<[string, Chat[], "chats" | "archived", string, boolean]>([
    ["no chats", [], "chats", "noChats", false],
    ["only archived chats", [chat("a", { archived: true })], "chats", "noChats", true],
    ["an empty archive", [chat("a")], "archived", "noArchived", true],
    ["chats", [chat("a")], "chats", "none", false],
  ])("empty list with %s", (_name, chats, view, empty, buttons) => {
    const list = chatList(source(chats), view);
    expect([list.empty, list.viewButtons]).toEqual([empty, buttons]);
  });

  it("says nothing of an empty list until the cache's chats or the listing are in", () => {
    const unknown = { listed: false, known: false };
    expect([chatList(source([], [], unknown), "chats").empty, chatList(source([], [], unknown), "archived").empty]).toEqual(["pending", "pending"]);
    expect(chatList(source([chat("a")], [], unknown), "chats").empty).toBe("none");
    expect(chatList(source([], [], { listed: false }), "chats").empty).toBe("noChats");
  });

  it("goes back to Chats once the last archived chat leaves the archive", () => {
    expect(viewAfterChange("archived", [chat("a")])).toBe("chats");
    expect(viewAfterChange("archived", [chat("a", { archived: true })])).toBe("archived");
    expect(viewAfterChange("archived", [])).toBe("archived");
  });
});

describe("what a row says", () => {
  const previewOf = (entries: HistoryEntry[], extra: Partial<ListSource> = {}, c = chat("a")) => {
    const row = rowsOf(source([c], entries, extra)).find((r) => r.key === c.id)!;
    return [row.shows, row.preview];
  };

  it.each<[string, HistoryEntry[], Partial<ListSource>, Chat | undefined, [string, string]]>([
    [
      "a request before anything else",
      [entry("a", now)],
      { requests: incoming("peer-a"), typing: new Map([["a", "peer-a"]]) },
      undefined,
      ["request", "hello a"],
    ],
    ["typing before the text", [entry("a", now)], { typing: new Map([["a", "peer-a"]]) }, undefined, ["typing", "hello a"]],
    ["the plain preview of the markup", [entry("a", now, { text: "||secret|| **big**" })], {}, undefined, ["text", "(spoiler) big"]],
    [
      "the message before a reaction, never the reaction",
      [entry("a", now - 10, { text: "before" }), entry("a", now, { text: "", op: { target: "m0", kind: "react", emoji: "👍", on: true } })],
      {},
      undefined,
      ["text", "before"],
    ],
    [
      "the newest message as its author last edited it",
      [
        entry("a", now - 10, { messageId: "last", text: "tpyo" }),
        entry("a", now - 5, { text: "", op: { target: "last", kind: "edit", text: "typo" } }),
        entry("a", now - 4, { from: "someone else", text: "", op: { target: "last", kind: "edit", text: "not theirs" } }),
      ],
      {},
      undefined,
      ["text", "typo"],
    ],
    ["photos", [entry("a", now, { text: "", files: [file("image/png"), file("image/jpeg")] })], {}, undefined, ["photo", ""]],
    ["videos", [entry("a", now, { text: "", files: [file("video/mp4")] })], {}, undefined, ["video", ""]],
    ["voice", [entry("a", now, { text: "", files: [file("audio/webm")] })], {}, undefined, ["voice", ""]],
    ["mixed files", [entry("a", now, { text: "", files: [file("image/png"), file("application/pdf")] })], {}, undefined, ["file", ""]],
    ["the self chat's own line when empty", [], {}, self(), ["self", ""]],
    ["nothing for an empty chat", [], {}, undefined, ["none", ""]],
  ])("%s", (_name, entries, extra, c, expected) => {
    expect(previewOf(entries, extra, c)).toEqual(expected);
  });

  it.each<[string, number, string]>([
    ["earlier today", new Date(2024, 5, 12, 0, 5).getTime(), "time"],
    ["yesterday evening", new Date(2024, 5, 11, 23, 55).getTime(), "weekday"],
    ["5 days ago", now - 5 * day, "weekday"],
    ["6 days and 1 hour ago", now - 6 * day - hour, "date"],
    ["last year", new Date(2023, 5, 12).getTime(), "date"],
  ])("time of a message %s", (_name, at, form) => {
    expect(timeForm(at, now)).toBe(form);
  });

  it.each<[string, Partial<HistoryEntry>, Marks, Chat, string | null]>([
    ["read up to it", { from: "me" }, { peerRead: now, peerDelivered: now }, chat("a"), "read"],
    ["delivered only", { from: "me" }, { peerRead: now - 1, peerDelivered: now }, chat("a"), "delivered"],
    ["neither mark reached", { from: "me" }, { peerRead: now - 1 }, chat("a"), "sent"],
    ["still on its way", { from: "me", pending: true }, {}, chat("a"), "pending"],
    ["the peer's message", {}, { peerRead: now }, chat("a"), null],
    ["the self chat", { from: "me" }, { peerRead: now }, self(), null],
  ])("delivery mark: %s", (_name, extra, marks, c, delivery) => {
    const s = source([c], [entry(c.id, now, extra)], { marks: { [c.id]: marks } });
    expect(rowsOf(s).find((r) => r.key === c.id)!.delivery).toBe(delivery);
  });

  it("marks pin, online, timer, muted and marked-unread (not while open)", () => {
    const c = chat("a", { pinned: true, autoDeleteSeconds: 86_400, mutedUntil: later, markedUnread: true });
    const s = source([c], [], { presence: { "peer-a": "online" } });
    expect(rowsOf(s)[1]).toMatchObject({ pinned: true, online: true, timer: true, muted: true, markedUnread: true });
    expect(rowsOf({ ...s, selectedId: "a" })[1]).toMatchObject({ markedUnread: false, selected: true });
    expect(rowsOf({ ...s, presence: { "peer-a": "recently" } })[1]!.online).toBe(false);
  });

  it.each<[string, Chat, HistoryEntry[], string[]]>([
    ["a plain chat", chat("a"), [], ["pin", "mute", "markUnread", "archive", "delete"]],
    [
      "a chat with unread messages",
      chat("a", { pinned: true, mutedUntil: later }),
      [entry("a", now)],
      ["unpin", "unmute", "markRead", "archive", "delete"],
    ],
    ["a chat marked unread", chat("a", { markedUnread: true, archived: true }), [], ["pin", "mute", "markRead", "unarchive", "delete"]],
    ["the self chat", self(), [], ["pin", "clear"]],
  ])("row menu of %s", (_name, c, entries, menu) => {
    const s = source([c], entries);
    expect(rowsOf(s, c.archived ? "archived" : "chats").find((r) => r.key === c.id)!.menu).toEqual(menu);
  });
});

describe("unread counts and the total", () => {
  const fromPeer = (chatId: string, count: number) => Array.from({ length: count }, (_, i) => entry(chatId, now - 100 + i));
  const total = (s: ListSource, badgeMuted = false) => unreadTotal(s, summarise(s), badgeMuted);

  it.each<[string, ListSource, boolean, number]>([
    ["messages after the read mark", source([chat("a")], fromPeer("a", 3), { marks: { a: { read: now - 100 } } }), false, 2],
    ["without a read mark, those after the first start", source([chat("a")], fromPeer("a", 3), { since: now - 99 }), false, 1],
    [
      "never the user's own, an anonymous profile's, or changes",
      source(
        [chat("a")],
        [
          entry("a", now, { from: "me" }),
          entry("a", now, { from: "persona-1" }),
          entry("a", now, { op: { target: "x", kind: "react", emoji: "👍", on: true }, text: "" }),
        ],
      ),
      false,
      0,
    ],
    [
      "a muted chat with 5 unread adds nothing",
      source([chat("a", { mutedUntil: later }), chat("b")], [...fromPeer("a", 5), ...fromPeer("b", 1)]),
      false,
      1,
    ],
    [
      "with badgeMuted the muted chat adds its 5",
      source([chat("a", { mutedUntil: later }), chat("b")], [...fromPeer("a", 5), ...fromPeer("b", 1)]),
      true,
      6,
    ],
    ["a mute that has ended counts", source([chat("a", { mutedUntil: new Date(now - 1).toISOString() })], fromPeer("a", 2)), false, 2],
    ["the open chat never counts", source([chat("a"), chat("b")], [...fromPeer("a", 2), ...fromPeer("b", 1)], { selectedId: "a" }), true, 1],
    ["archived chats count too", source([chat("a", { archived: true })], fromPeer("a", 2)), false, 2],
  ])("%s", (_name, s, badgeMuted, expected) => {
    expect(total(s, badgeMuted)).toBe(expected);
  });

  const official = (extra: Partial<OfficialSummary> = {}): OfficialSummary => ({
    posts: [
      { id: "1", text: "one", at: now - 3 },
      { id: "2", text: "two", at: now - 2 },
    ],
    read: now - 3,
    ...{ mutedUntil: null },
    ...extra,
  });
  it.each<[string, Partial<ListSource>, boolean, number]>([
    ["the official channel's new posts add", { official: official() }, false, 1],
    ["not while the channel is open", { official: official(), selectedId: officialId }, false, 0],
    ["not while it is muted", { official: official({ mutedUntil: later }) }, false, 0],
    ["muted, but muted chats count on the badge", { official: official({ mutedUntil: later }) }, true, 1],
  ])("%s", (_name, extra, badgeMuted, expected) => {
    expect(total(source([], [], extra), badgeMuted)).toBe(expected);
  });

  it("shows 0 unread on the open chat's row", () => {
    const s = source([chat("a")], fromPeer("a", 2), { selectedId: "a" });
    expect(rowsOf(s)[1]!.unread).toBe(0);
  });
});
