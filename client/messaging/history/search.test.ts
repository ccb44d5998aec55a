import { describe, expect, it } from "vitest";
import { toBase64Url } from "../../platform/bytes";
import { json } from "../../platform/testing/scripted-fetch";
import { chatId, me, peer, scriptedEngine } from "../testing/scripted";
import type { HistoryEntry } from "../types";
import { sealEntry } from "./seal";

const key = new Uint8Array(32).fill(9);
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const entry = (n: number, text: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: id(n),
  chatId,
  from: peer,
  at: n,
  text,
  ...extra,
});

async function searching(entries: HistoryEntry[]) {
  const blobs = await Promise.all(entries.map(async (e) => ({ messageId: e.messageId, blob: toBase64Url(await sealEntry(key, e)) })));
  return scriptedEngine((r) => (r.method === "GET" ? json({ entries: blobs.reverse(), nextCursor: null }) : json({})));
}

describe("searching messages", () => {
  it("finds texts case-insensitively after edits, newest first, within the limit", async () => {
    const { engine } = await searching([
      entry(1, "Lunch at noon?"),
      entry(2, "no lunch today", { from: me }),
      entry(3, "", { op: { target: id(2), kind: "edit", text: "dinner instead" }, from: me }),
      entry(4, "LUNCH tomorrow"),
    ]);
    expect((await engine.search.searchMessages([chatId], "  lunch ")).map((m) => m.messageId)).toEqual([id(4), id(1)]);
    expect((await engine.search.searchMessages([chatId], "lunch", 1)).map((m) => m.messageId)).toEqual([id(4)]);
    expect(await engine.search.searchMessages([chatId], "l")).toEqual([]);
  });

  it("fetches each chat once and follows new, revoked and cleared messages", async () => {
    const { engine, fetch } = await searching([entry(1, "first note")]);
    await engine.search.searchMessages([chatId], "note");
    engine.runtime.bus.emit("message", entry(5, "second note"));
    expect((await engine.search.searchMessages([chatId], "note")).map((m) => m.messageId)).toEqual([id(5), id(1)]);
    engine.runtime.bus.emit("revoked", { chatId, messageId: id(1) });
    expect((await engine.search.searchMessages([chatId], "note")).map((m) => m.messageId)).toEqual([id(5)]);
    expect(fetch.seen.filter((r) => r.method === "GET")).toHaveLength(1);
    engine.runtime.bus.emit("cleared", { chatId });
    await engine.search.searchMessages([chatId], "note");
    expect(fetch.seen.filter((r) => r.method === "GET")).toHaveLength(2);
  });
});
