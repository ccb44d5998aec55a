import { describe, expect, it } from "vitest";
import { json } from "../../platform/testing/scripted-fetch";
import { KeyValueDb } from "../../platform/store/idb";
import { cacheDbName } from "../../platform/store/vault";
import { me, peer, scriptedEngine } from "../testing/scripted";
import type { Chat, HistoryEntry } from "../types";

const chatA = "aaaaaaaa-0000-4000-8000-000000000001";
const chatB = "aaaaaaaa-0000-4000-8000-000000000002";
const chatC = "aaaaaaaa-0000-4000-8000-000000000003";
const chat = (id: string, as: string | null = null) => ({ id, kind: "direct", as, peer: { id: peer, username: "bob" } }) as unknown as Chat;
const entry = (chatId: string, n: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: `${chatId.slice(0, 8)}-${String(n).padStart(4, "0")}`,
  chatId,
  from: n % 2 ? me : peer,
  at: 1000 + n,
  text: `text ${n}`,
  ...extra,
});
const entries = (chatId: string, from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => entry(chatId, from + i));
const ids = (list: readonly HistoryEntry[] | undefined) => list?.map((e) => e.messageId);

/** An engine whose cache holds chats A (12 entries) and B (1 entry) and the list of both, as an older version left it. */
async function oldCache() {
  const scripted = await scriptedEngine(() => json({}));
  const { cache } = scripted.engine;
  await cache.writeList([chat(chatA), chat(chatB)]);
  await cache.replaceCache(chatA, entries(chatA, 1, 12));
  await cache.replaceCache(chatB, entries(chatB, 1, 1));
  return scripted;
}

/** The summary holds, per listed chat, the newest ten of what its own record holds. */
async function expectSummaryMatchesRecords(engine: Awaited<ReturnType<typeof oldCache>>["engine"]) {
  const summary = await engine.cache.cachedSummary();
  const records = await engine.cache.cachedStart();
  expect(summary?.chats.map((c) => c.id)).toEqual(records.chats.map((c) => c.id));
  for (const { id } of records.chats) expect(ids(summary!.entries.get(id) ?? [])).toEqual(ids(records.entries.get(id)!.slice(-10)));
}

describe("the cache's summary record", () => {
  it("is missing from an old cache: the start reads every chat's own record and writes the summary from them", async () => {
    const { engine } = await oldCache();
    expect(await engine.cache.cachedSummary()).toBeNull();
    const start = await engine.cache.cachedStart();
    expect(start.chats.map((c) => c.id)).toEqual([chatA, chatB]);
    expect(ids(start.entries.get(chatA))).toEqual(ids(entries(chatA, 1, 12)));
    await expectSummaryMatchesRecords(engine);
  });

  it("follows every write after the start: a new message, a new page, a new chat, a dropped chat, a new list", async () => {
    const { engine } = await oldCache();
    await engine.cache.cachedStart();
    await engine.cache.appendToCache(entry(chatB, 2));
    await engine.cache.replaceCache(chatA, entries(chatA, 5, 30));
    await engine.cache.writeList([chat(chatA), chat(chatB), chat(chatC)]);
    await engine.cache.replaceCache(chatC, entries(chatC, 1, 3));
    expect(ids((await engine.cache.cachedSummary())!.entries.get(chatB))).toEqual(ids(entries(chatB, 1, 2)));
    await expectSummaryMatchesRecords(engine);
    await engine.cache.dropChat(chatA);
    await engine.cache.writeList([chat(chatB), chat(chatC)]);
    expect((await engine.cache.cachedSummary())!.entries.has(chatA)).toBe(false);
    await expectSummaryMatchesRecords(engine);
  });

  it("is not written before a start has read every chat: a summary of part of the cache would hide chats", async () => {
    const { engine } = await oldCache();
    await engine.cache.appendToCache(entry(chatB, 2));
    await engine.cache.writeList([chat(chatA), chat(chatB), chat(chatC)]);
    expect(await engine.cache.cachedSummary()).toBeNull();
  });

  it("is written a moment after a run of changes, not once per change", async () => {
    const { engine, cache } = await oldCache();
    await engine.cache.cachedStart();
    const written: unknown[] = [];
    const write = cache.writeSummary.bind(cache);
    cache.writeSummary = (key, summary) => (written.push(summary), write(key, summary));
    await Promise.all(Array.from({ length: 19 }, (_, i) => engine.cache.appendToCache(entry(chatB, i + 2))));
    await expect.poll(() => written.length, { timeout: 2_000 }).toBeGreaterThan(0);
    await new Promise((r) => setTimeout(r, 600));
    // Slow machines may split the run in two.
    expect(written.length).toBeLessThanOrEqual(2);
    await expectSummaryMatchesRecords(engine);
  });

  it("keeps a chat's newest message when only changes came after it", async () => {
    const { engine } = await oldCache();
    const changes = Array.from({ length: 11 }, (_, i) => entry(chatB, 2 + i, { op: { kind: "pin", target: entry(chatB, 1).messageId, on: true } }));
    await engine.cache.replaceCache(chatB, [entry(chatB, 1), ...changes]);
    await engine.cache.cachedStart();
    const summary = await engine.cache.cachedSummary();
    expect(summary!.entries.get(chatB)![0]!.messageId).toBe(entry(chatB, 1).messageId);
    expect(summary!.entries.get(chatB)).toHaveLength(12);
  });

  it("leaves out expired entries and the chats of identities that are not running", async () => {
    const { engine, clock } = await oldCache();
    await engine.cache.writeList([chat(chatA), chat(chatB), chat(chatC, "p1")]);
    await engine.cache.replaceCache(chatB, [entry(chatB, 1, { exp: clock.time + 1000 }), entry(chatB, 2)]);
    await engine.cache.cachedStart();
    clock.advance(2000);
    const summary = await engine.cache.cachedSummary();
    expect(summary!.chats.map((c) => c.id)).toEqual([chatA, chatB]);
    expect(ids(summary!.entries.get(chatB))).toEqual([entry(chatB, 2).messageId]);
    engine.runtime.startAnonymousProfile("p1", "d");
    expect((await engine.cache.cachedSummary())!.chats.map((c) => c.id)).toEqual([chatA, chatB, chatC]);
  });

  it("read ahead while the vault opens, gives way to a summary written since", async () => {
    const { engine, cache } = await oldCache();
    await engine.cache.cachedStart();
    await engine.cache.cachedSummary();
    cache.prefetchSummary();
    await engine.cache.appendToCache(entry(chatB, 2));
    expect(ids((await engine.cache.cachedSummary())!.entries.get(chatB))).toEqual(ids(entries(chatB, 1, 2)));
    cache.prefetchSummary();
    expect(ids((await engine.cache.cachedSummary())!.entries.get(chatB))).toEqual(ids(entries(chatB, 1, 2)));
  });

  it.each([
    ["a ciphertext that does not open", { iv: new Uint8Array(12), ct: new Uint8Array(48) }],
    ["a value that is not a sealed record", "summary"],
  ])("damaged (%s) reads as missing, and the next start writes it anew", async (_, damaged) => {
    const { engine, factory } = await oldCache();
    await engine.cache.cachedStart();
    expect(await engine.cache.cachedSummary()).not.toBeNull();
    await new KeyValueDb(cacheDbName, factory).put([["summary", damaged]]);
    expect(await engine.cache.cachedSummary()).toBeNull();
    expect((await engine.cache.cachedStart()).chats).toHaveLength(2);
    await expectSummaryMatchesRecords(engine);
  });

  it("keeps writing after the vault locked and opened again, without a new start", async () => {
    const { engine } = await oldCache();
    await engine.cache.cachedStart();
    engine.forgetDecrypted();
    await engine.cache.appendToCache(entry(chatB, 2));
    expect(ids((await engine.cache.cachedSummary())?.entries.get(chatB))).toEqual(ids(entries(chatB, 1, 2)));
    await expectSummaryMatchesRecords(engine);
  });

  it("written by the version before, whose chats were bare entry lists, reads as old and is written anew by the next start", async () => {
    const { engine, cache } = await oldCache();
    const key = new Uint8Array(32).fill(9);
    await cache.writeSummary(key, { list: [chat(chatA), chat(chatB)], chats: { [chatA]: entries(chatA, 3, 12), [chatB]: entries(chatB, 1, 1) } });
    expect(await engine.cache.cachedSummary()).toBeNull();
    await engine.cache.cachedStart();
    await expectSummaryMatchesRecords(engine);
  });
});
