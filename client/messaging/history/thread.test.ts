import { describe, expect, it } from "vitest";
import type { Change } from "../content";
import type { HistoryEntry } from "../types";
import { reduceThread } from "./thread";

const me = "me";
const peer = "peer";
const m1 = "00000000-0000-4000-8000-000000000001";
let next = 100;
const message = (from: string, text: string, at: number, messageId = m1): HistoryEntry => ({ messageId, chatId: "c", from, at, text });
const change = (from: string, at: number, op: Change): HistoryEntry => ({ messageId: `op-${next++}`, chatId: "c", from, at, text: "", op });

describe("reducing a thread", () => {
  it.each([
    [
      "an edit by the author changes the text and sets edited",
      [message(me, "hi", 1), change(me, 2, { target: m1, kind: "edit", text: "hello" })],
      { text: "hello", edited: 2 },
    ],
    [
      "an edit by the peer of my message is ignored",
      [message(me, "hi", 1), change(peer, 2, { target: m1, kind: "edit", text: "hacked" })],
      { text: "hi" },
    ],
    [
      "an edit before its message arrives is ignored",
      [change(me, 0, { target: m1, kind: "edit", text: "early" }), message(me, "hi", 1)],
      { text: "hi" },
    ],
    [
      "a second reaction of one person replaces the first",
      [
        message(me, "hi", 1),
        change(peer, 2, { target: m1, kind: "react", emoji: "👍", on: true }),
        change(peer, 3, { target: m1, kind: "react", emoji: "❤️", on: true }),
      ],
      { reactions: { "❤️": [peer] } },
    ],
    [
      "taking a reaction back empties its list",
      [
        message(me, "hi", 1),
        change(peer, 2, { target: m1, kind: "react", emoji: "👍", on: true }),
        change(peer, 3, { target: m1, kind: "react", emoji: "👍", on: false }),
      ],
      { reactions: {} },
    ],
  ])("%s", (_name, entries, expected) => {
    const thread = reduceThread(entries, me);
    expect(thread.messages).toHaveLength(1);
    expect(thread.messages[0]).toMatchObject(expected);
    if (!("edited" in expected)) expect(thread.messages[0]!.edited).toBeUndefined();
  });

  it("an edit without emoji drops the message's emoji; a custom reaction keeps its reference", () => {
    const ref = { c: "cat", p: m1, i: m1 };
    const thread = reduceThread(
      [
        { ...message(me, "hi :cat:", 1), emoji: [ref] },
        change(me, 2, { target: m1, kind: "edit", text: "hi" }),
        change(peer, 3, { target: m1, kind: "react", emoji: ":cat:", on: true, ref }),
      ],
      me,
    );
    expect(thread.messages[0]!.emoji).toBeUndefined();
    expect(thread.messages[0]!.reactionRefs).toEqual({ ":cat:": ref });
  });

  it.each([
    ["a pin for the peer only is ignored", peer, true, [], []],
    ["my own pin for me pins without a note", me, true, [m1], []],
  ])("%s", (_name, from, me_, pinned, notes) => {
    const thread = reduceThread([message(peer, "x", 1), change(from, 2, { target: m1, kind: "pin", on: true, me: me_ as true })], me);
    expect(thread.pinned).toEqual(pinned);
    expect(thread.pinNotes).toEqual(notes);
  });

  it("a pin by anyone pins with a note, the newest last; unpinning removes it", () => {
    const m2 = "00000000-0000-4000-8000-000000000002";
    const pin = change(peer, 3, { target: m1, kind: "pin", on: true });
    const thread = reduceThread(
      [
        message(me, "a", 1),
        message(me, "b", 2, m2),
        pin,
        change(me, 4, { target: m2, kind: "pin", on: true }),
        change(me, 5, { target: m1, kind: "pin", on: true }),
      ],
      me,
    );
    expect(thread.pinned).toEqual([m2, m1]);
    expect(thread.pinNotes.map((n) => n.target)).toEqual([m1, m2, m1]);
    expect(thread.pinNotes[0]).toEqual({ at: 3, from: peer, target: m1, id: pin.messageId });
    const unpinned = reduceThread([message(me, "a", 1), pin, change(me, 4, { target: m1, kind: "pin", on: false })], me);
    expect(unpinned.pinned).toEqual([]);
  });
});
