import { describe, expect, it } from "vitest";
import type { Chat, HistoryEntry } from "../messaging/types";
import { ChatsModel } from "./chats-model";

const now = 1_000_000;
const farFuture = new Date(now + 86_400_000).toISOString();

function chat(id: string, extra: Partial<Chat> = {}): Chat {
  return {
    id,
    as: null,
    me: "me",
    kind: "direct",
    epoch: 0,
    autoDeleteSeconds: 0,
    pinned: false,
    archived: false,
    markedUnread: false,
    mutedUntil: null,
    peer: { id: `peer-${id}`, username: `user_${id}`, badges: [] },
    devices: [],
    joinInfo: false,
    ...extra,
  };
}

const message = (chatId: string, id: string, from: string, at: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: id,
  chatId,
  from,
  at,
  text: `text ${id}`,
  ...extra,
});

function model(chats: Chat[], entries: HistoryEntry[], setup: (m: ChatsModel) => void = () => undefined) {
  const m = new ChatsModel({ isMine: (id) => id === "me", isMuted: (c) => c.mutedUntil !== null && Date.parse(c.mutedUntil) > now, now: () => now });
  m.showListed(chats, new Map(), {});
  for (const entry of entries) m.addEntries(entry.chatId, [entry]);
  setup(m);
  return m;
}

describe("unread counts and the total", () => {
  const from = (chatId: string, count: number, sender = `peer-${chatId}`) =>
    Array.from({ length: count }, (_, i) => message(chatId, `${chatId}-${sender}-${i}`, sender, 100 + i));

  it.each<[string, Chat[], HistoryEntry[], (m: ChatsModel) => void, Record<string, number>, number]>([
    ["messages of others after the read mark count", [chat("a")], from("a", 3), (m) => m.setMarks("a", { read: 100 }), { a: 2 }, 2],
    ["without a read mark, messages after the first start count", [chat("a")], from("a", 3), (m) => (m.since.value = 101), { a: 1 }, 1],
    [
      "the user's own messages and changes never count",
      [chat("a")],
      [...from("a", 1, "me"), message("a", "op", "peer-a", 200, { text: "", op: { target: "a-me-0", kind: "react", emoji: "👍", on: true } })],
      () => undefined,
      { a: 0 },
      0,
    ],
    ["the open chat never counts", [chat("a"), chat("b")], [...from("a", 2), ...from("b", 1)], (m) => (m.selectedId.value = "a"), { a: 0, b: 1 }, 1],
    [
      "a muted chat counts in its row but not in the total",
      [chat("a", { mutedUntil: farFuture }), chat("b")],
      [...from("a", 5), ...from("b", 1)],
      () => undefined,
      { a: 5, b: 1 },
      1,
    ],
    [
      "with muted chats on the badge, a muted chat adds to the total",
      [chat("a", { mutedUntil: farFuture })],
      from("a", 5),
      (m) => (m.prefs.value = { ...m.prefs.value, badgeMuted: true }),
      { a: 5 },
      5,
    ],
  ])("%s", (_name, chats, entries, setup, rows, total) => {
    const m = model(chats, entries, setup);
    expect(Object.fromEntries(m.rows.value.filter((r) => r.id !== null).map((r) => [r.id, r.unread]))).toEqual(rows);
    expect(m.unreadTotal.value).toBe(total);
  });
});

describe("chat rows", () => {
  it("put the self chat first, pinned chats next in the service's order, then the newest first", () => {
    const chats = [
      chat("old"),
      chat("pin2", { pinned: true }),
      chat("new"),
      chat("self", { kind: "self", peer: null }),
      chat("pin1", { pinned: true }),
      chat("archived", { archived: true }),
    ];
    const m = model(chats, [message("old", "o", "peer-old", 10), message("new", "n", "peer-new", 50), message("pin2", "p", "peer-pin2", 1)]);
    expect(m.rows.value.map((r) => r.id)).toEqual(["self", "pin2", "pin1", "new", "old"]);
  });

  it("offer Saved Messages once the list shows no self chat", () => {
    const m = model([chat("a")], []);
    expect(m.rows.value.map((r) => [r.id, r.kind])).toEqual([
      [null, "self"],
      ["a", "direct"],
    ]);
  });

  it("preview the newest message, not a change after it, and name what it carries when it has no text", () => {
    const photo = { fileId: "f", key: "k", kind: "image/jpeg", name: "p.jpg", size: 1 } as const;
    const m = model(
      [chat("a")],
      [
        message("a", "1", "peer-a", 1, { text: "**hi** there" }),
        message("a", "2", "peer-a", 2, { text: "", files: [photo] }),
        message("a", "3", "peer-a", 3, { text: "", op: { target: "2", kind: "react", emoji: "👍", on: true } }),
      ],
    );
    const row = m.rows.value.find((r) => r.id === "a")!;
    expect([row.preview, row.attachments, row.lastAt]).toEqual(["", "photo", 2]);
  });
});

describe("the thread of the open chat", () => {
  it("shows messages in time order with edits applied, the peer's name as author, and nothing once the vault locks", () => {
    const m = model(
      [chat("a")],
      [
        message("a", "2", "me", 20),
        message("a", "1", "peer-a", 10),
        message("a", "e", "peer-a", 30, { text: "", op: { target: "1", kind: "edit", text: "fixed" } }),
      ],
    );
    m.setName("peer-a", "Ann Example");
    m.selectedId.value = "a";
    expect(m.thread.value.map((e) => [e.text, e.author, e.mine, e.edited])).toEqual([
      ["fixed", "Ann Example", false, true],
      ["text 2", "", true, false],
    ]);
    m.forgetDecrypted();
    expect([m.thread.value, m.rows.value, m.names.value.size]).toEqual([[], [], 0]);
  });
});
