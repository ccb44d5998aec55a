import { describe, expect, it } from "vitest";
import type { Chat, HistoryEntry } from "../messaging/types";
import type { ThreadSource } from "./thread-view";
import { editRefusal, threadModel, withNewMessage, withOlderMessages } from "./thread-view";

const chat: Chat = {
  id: "c",
  as: null,
  me: "me",
  kind: "direct",
  epoch: 0,
  autoDeleteSeconds: 0,
  pinned: false,
  archived: false,
  markedUnread: false,
  mutedUntil: null,
  peer: { id: "ann", username: "ann_x", badges: [] },
  devices: [],
  joinInfo: false,
};
const at = (d: number, h: number, m = 0) => new Date(2024, 5, d, h, m).getTime();
const now = at(12, 18);
const entry = (id: string, from: string, time: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: id,
  chatId: "c",
  from,
  at: time,
  text: id,
  ...extra,
});
const source = (entries: HistoryEntry[], extra: Partial<ThreadSource> = {}): ThreadSource => ({
  chat,
  entries,
  marks: { peerRead: at(12, 9), peerDelivered: at(12, 10) },
  names: new Map([["ann", "Ann"]]),
  held: new Set(),
  deleted: [],
  readMark: at(12, 10, 30),
  now,
  isMine: (id) => id === "me",
  ...extra,
});

describe("the thread of the open chat", () => {
  it("applies quotes, reactions, pins, delivery marks and placeholders", () => {
    const model = threadModel(
      source(
        [
          entry("m1", "me", at(12, 9), { deleteToken: "t" }),
          entry("m2", "ann", at(12, 9, 1), { reply: { id: "m1", from: "me", text: "m1" } }),
          entry("r1", "ann", at(12, 9, 2), { text: "", op: { target: "m1", kind: "react", emoji: "👍", on: true } }),
          entry("p1", "me", at(12, 9, 3), { text: "", op: { target: "m2", kind: "pin", on: true } }),
          entry("m3", "me", at(12, 11), { deleteToken: "t" }),
        ],
        { deleted: [{ messageId: "gone", from: "ann", at: at(12, 10) }] },
      ),
    );
    expect(model.entries.map((e) => [e.type, e.id, e.author, e.delivery, e.canDeleteForEveryone])).toEqual([
      ["message", "m1", "", "read", true],
      ["message", "m2", "Ann", null, false],
      ["pin", "p1", "", null, false],
      ["deleted", "gone", "Ann", null, false],
      ["message", "m3", "", "sent", true],
    ]);
    expect(model.entries[0]!.reactions).toEqual([{ emoji: "👍", count: 1, mine: false, people: ["Ann"] }]);
    expect(model.entries[1]!.reply).toEqual({ id: "m1", author: "", mine: true, text: "m1" });
    expect(model.entries[2]!.pinnedText).toBe("m2");
    expect(model.pinned).toEqual([{ id: "m2", text: "m2", hasFiles: false }]);
  });

  // A message arriving is laid out against the thread before it; that must give what working
  // out the whole thread again gives.
  it.each<[string, HistoryEntry[], HistoryEntry]>([
    ["the same author within five minutes", [entry("a", "ann", at(12, 11))], entry("b", "ann", at(12, 11, 4))],
    ["another author", [entry("a", "ann", at(12, 11))], entry("b", "me", at(12, 11, 1))],
    ["the next day", [entry("a", "ann", at(11, 23, 59))], entry("b", "ann", at(12, 0, 1))],
    ["the first unread message", [entry("a", "ann", at(12, 10))], entry("b", "ann", at(12, 10, 31))],
    ["after the unread line", [entry("a", "ann", at(12, 10, 31))], entry("b", "ann", at(12, 10, 32))],
    ["into an empty thread", [], entry("b", "ann", at(12, 11))],
  ])("a new message after %s", (_name, before, added) => {
    const previous = threadModel(source(before));
    expect(withNewMessage(previous, source([...before, added]), added)).toEqual(threadModel(source([...before, added])));
  });

  // A page of older messages is folded in before the thread; that must give what working out the
  // whole thread again gives, or nothing when it cannot.
  it.each<[string, HistoryEntry[], HistoryEntry[], Partial<ThreadSource>?]>([
    ["continuing the first message's group", [entry("a", "ann", at(12, 9)), entry("b", "ann", at(12, 9, 2))], [entry("c", "ann", at(12, 9, 4))]],
    ["on the day before", [entry("a", "me", at(11, 20))], [entry("b", "me", at(12, 9)), entry("c", "ann", at(12, 11))]],
    [
      "before a placeholder and a pin note",
      [entry("a", "ann", at(10, 8))],
      [entry("b", "me", at(12, 9, 5)), entry("p", "ann", at(12, 9, 6), { text: "", op: { target: "b", kind: "pin", on: true } })],
      { deleted: [{ messageId: "gone", from: "ann", at: at(12, 9) }] },
    ],
  ])("a page of older messages %s", (_name, older, before, extra) => {
    const previous = threadModel(source(before, extra));
    expect(withOlderMessages(previous, source([...older, ...before], extra), older.length)).toEqual(
      threadModel(source([...older, ...before], extra)),
    );
  });

  it.each<[string, HistoryEntry[], HistoryEntry[]]>([
    ["holds an unread message", [entry("a", "ann", at(12, 10, 40))], [entry("b", "me", at(12, 11))]],
    [
      "holds a change",
      [entry("r", "ann", at(12, 8), { text: "", op: { target: "x", kind: "react", emoji: "👍", on: true } })],
      [entry("b", "me", at(12, 9))],
    ],
    [
      "is the target of a change shown",
      [entry("a", "ann", at(12, 8))],
      [entry("r", "me", at(12, 9), { text: "", op: { target: "a", kind: "react", emoji: "👍", on: true } }), entry("b", "me", at(12, 9, 1))],
    ],
    ["is not older than the thread", [entry("a", "ann", at(12, 9))], [entry("b", "me", at(12, 9))]],
  ])("a page of older messages that %s is not folded in", (_name, older, before) => {
    expect(withOlderMessages(threadModel(source(before)), source([...older, ...before]), older.length)).toBeNull();
  });

  it.each<[string, string, ReturnType<typeof editRefusal>]>([
    ["blank", "  \n ", "empty"],
    ["4096 characters", "x".repeat(4096), null],
    ["4097 characters", "x".repeat(4097), "tooLong"],
    ["long only by its spaces", ` ${"x".repeat(4096)} `, null],
  ])("an edit that is %s", (_name, text, refusal) => {
    expect(editRefusal(text)).toBe(refusal);
  });
});
