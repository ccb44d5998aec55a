import { describe, expect, it } from "vitest";
import { json } from "../platform/testing/scripted-fetch";
import { normaliseChat } from "./chat-record";
import { correctedTime, forwardName, usedEmoji } from "./send";
import { chatId, me, peer, scriptedEngine } from "./testing/scripted";
import type { HistoryEntry } from "./types";

const now = 1_000_000;
const ref = (c: string, k?: string) => ({ c, p: "00000000-0000-4000-8000-000000000001", i: "00000000-0000-4000-8000-000000000002", ...(k ? { k } : {}) });

describe("the time of a new message", () => {
  it.each([
    ["the peer read later than my clock: one after their mark", now - 5, { peerRead: now }, now + 1],
    ["delivered counts as well", now, { peerRead: 10, peerDelivered: now + 20 }, now + 21],
    ["a mark more than 300 s ahead is not trusted", now, { peerRead: now + 300_001 }, now],
    ["a mark exactly 300 s ahead still is", now, { peerRead: now + 300_000 }, now + 300_001],
    ["my clock is later: unchanged", now + 50, { peerRead: now }, now + 50],
  ])("%s", (_name, at, marks, expected) => {
    expect(correctedTime(at, marks, now)).toBe(expected);
  });
});

describe("custom emoji of a text", () => {
  it("keeps the used ones once, drops pack keys in anonymous chats, and stops at 30", () => {
    expect(usedEmoji(":cat: :dog:", [ref("cat"), ref("cow"), ref("cat"), ref("dog", "K")], false).map((r) => r.c)).toEqual(["cat", "dog"]);
    expect(usedEmoji(":cat: :dog:", [ref("cat"), ref("dog", "K")], true).map((r) => r.c)).toEqual(["cat"]);
    const many = Array.from({ length: 40 }, (_, i) => ref(`e${i}`));
    expect(usedEmoji(many.map((r) => `:${r.c}:`).join(""), many, false)).toHaveLength(30);
  });
});

describe("forward names", () => {
  const entry = (extra: Partial<HistoryEntry>): HistoryEntry => ({ messageId: "m", chatId, from: peer, at: 1, text: "t", ...extra });
  it.each([
    ["a forward keeps its own name", entry({ fwd: true, fwdName: "Ann" }), false, "Ann"],
    ["my own message carries my name", entry({}), true, "Bob"],
    ["a message whose author allowed it carries the name", entry({ fa: true }), false, "Bob"],
    ["otherwise no name", entry({}), false, undefined],
  ])("%s", (_name, e, isMe, expected) => {
    expect(forwardName(e, "Bob", isMe)).toBe(expected);
  });
});

describe("sending a text", () => {
  it.each([
    ["x".repeat(4097), 0, "Messages can be up to 4096 characters."],
    ["   ", 0, "Write a message or add a file."],
    ["hi", 11, "Up to 10 files per message."],
  ])("refuses %#", async (text, files, message) => {
    const { engine, fetch } = await scriptedEngine(() => json({}));
    const chat = normaliseChat({ id: chatId, kind: "direct", members: [{ id: me }, { id: peer }] }, null, me, { get: () => undefined, pin: () => undefined });
    const uploads = Array.from({ length: files }, () => ({ size: 1, upload: () => Promise.reject(new Error("not here")) }));
    await expect(engine.sender.sendText(chat, text, uploads)).rejects.toThrow(message);
    expect(fetch.seen).toHaveLength(0);
  });

  it("refuses deleting a message without its delete token for everyone", async () => {
    const { engine } = await scriptedEngine(() => json({}));
    await expect(engine.sender.deleteForEveryone({ messageId: "m", chatId, from: peer, at: 1, text: "x" })).rejects.toThrow(
      "Only your own messages can be deleted for everyone.",
    );
  });
});
