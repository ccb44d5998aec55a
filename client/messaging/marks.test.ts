import { describe, expect, it } from "vitest";
import { json } from "../platform/testing/scripted-fetch";
import { mergeMarks } from "./marks";
import { readPrivacy } from "./privacy";
import { chatId, scriptedEngine } from "./testing/scripted";

describe("marks", () => {
  it.each([
    ["a smaller read keeps the stored one", { read: 50 }, { read: 40 }, { read: 50 }],
    ["each member takes the larger value", { read: 5, peerRead: 9 }, { read: 7, peerDelivered: 3 }, { read: 7, peerRead: 9, peerDelivered: 3 }],
    ["zeros are left out", { read: 0 }, { peerRead: 0 }, {}],
    ["junk stored reads as nothing", "junk", { read: 1 }, { read: 1 }],
  ])("%s", (_name, stored, update, expected) => {
    expect(mergeMarks(stored, update)).toEqual(expected);
  });

  it("keeps drafts per chat: blank removes, long text is cut to 4096, text is kept untrimmed", async () => {
    const { engine } = await scriptedEngine(() => json({}));
    await engine.marks.saveDraft(chatId, "  hello ");
    expect(await engine.marks.readDraft(chatId)).toBe("  hello ");
    await engine.marks.saveDraft(chatId, "   ");
    expect(await engine.marks.readDraft(chatId)).toBe("");
    await engine.marks.saveDraft(chatId, "x".repeat(5000));
    expect(await engine.marks.readDraft(chatId)).toHaveLength(4096);
  });

  it("remembers the first start once", async () => {
    const { engine, clock } = await scriptedEngine(() => json({}));
    const first = await engine.marks.firstStart();
    clock.advance(10_000);
    expect(await engine.marks.firstStart()).toBe(first);
  });
});

describe("privacy snapshot", () => {
  it.each([
    [{ readReceipts: true, typingIndicators: true, forwards: "connections" }, { readReceipts: true, typingIndicators: true, forwards: "connections" }],
    [{ readReceipts: "yes", forwards: "friends" }, { readReceipts: false, typingIndicators: false, forwards: "nobody" }],
    [null, { readReceipts: false, typingIndicators: false, forwards: "nobody" }],
  ])("reads %j", (answer, expected) => {
    expect(readPrivacy(answer)).toEqual(expected);
  });

  it("reads the defaults before the first load and refreshes at most once a minute unless forced", async () => {
    const { engine, fetch, clock } = await scriptedEngine(() => json({ readReceipts: true, forwards: "everyone" }));
    expect(engine.privacy.privacy()).toEqual({ readReceipts: false, typingIndicators: false, forwards: "nobody" });
    await engine.privacy.refreshPrivacy(false);
    expect(engine.privacy.privacy().forwards).toBe("everyone");
    await engine.privacy.refreshPrivacy(false);
    clock.advance(30_000);
    await engine.privacy.refreshPrivacy(false);
    expect(fetch.seen).toHaveLength(1);
    await engine.privacy.refreshPrivacy(true);
    clock.advance(61_000);
    await engine.privacy.refreshPrivacy(false);
    expect(fetch.seen).toHaveLength(3);
    expect(fetch.seen[0]!.url).toContain("v=2");
  });
});
