import { createCipheriv, createDecipheriv, randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { fromBase64Url, toBase64Url } from "../../platform/bytes";
import { apiError, json } from "../../platform/testing/scripted-fetch";
import type { SeenRequest } from "../../platform/testing/scripted-fetch";
import { chatId, me, scriptedEngine } from "../testing/scripted";
import type { HistoryEntry } from "../types";
import { queueForArchive } from "./archive";
import { openEntry, sealEntry } from "./seal";

const key = new Uint8Array(32).fill(9);
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const entry = (n: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: id(n),
  chatId,
  from: me,
  at: 1000 + n,
  text: `text ${n}`,
  ...extra,
});

/** An archive blob made without the module under test: version byte, IV, AES-256-GCM ciphertext and tag. */
function sealedByHand(members: Record<string, unknown>, chat = chatId, message = id(1)): Uint8Array {
  const iv = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", key, iv);
  cipher.setAAD(Buffer.from(`corvane archive v1 ${chat} ${message}`));
  const sealed = Buffer.concat([cipher.update(JSON.stringify(members)), cipher.final(), cipher.getAuthTag()]);
  return new Uint8Array(Buffer.concat([Buffer.of(1), iv, sealed]));
}

async function failure(work: Promise<unknown>): Promise<string> {
  try {
    await work;
    return "opened";
  } catch (error) {
    return error instanceof DOMException ? error.name : (error as Error).message;
  }
}

describe("archive blobs", () => {
  it("round-trips an entry with all its members, leaving out the ones it has not", async () => {
    const full = entry(1, {
      exp: 5000,
      deleteToken: "tok",
      fwd: true,
      fwdName: " Ann ",
      silent: true,
      fa: true,
      unsupported: true,
      op: { target: id(2), kind: "pin", on: true },
      reply: { id: id(3), from: "x", text: "q" },
    });
    const opened = await openEntry(key, chatId, id(1), await sealEntry(key, full));
    expect(opened).toEqual({ ...full, fwdName: "Ann" });
    expect(await openEntry(key, chatId, id(1), await sealEntry(key, entry(1)))).toEqual(entry(1));
  });

  it("is version byte 1, a 12-byte IV and AES-256-GCM under the history key, bound to chat and message id", async () => {
    const blob = await sealEntry(key, entry(1, { exp: 5000 }));
    expect(blob[0]).toBe(1);
    const decipher = createDecipheriv("aes-256-gcm", key, blob.subarray(1, 13));
    decipher.setAAD(Buffer.from(`corvane archive v1 ${chatId} ${id(1)}`));
    decipher.setAuthTag(blob.subarray(blob.length - 16));
    const plain = Buffer.concat([decipher.update(blob.subarray(13, blob.length - 16)), decipher.final()]).toString();
    expect(JSON.parse(plain)).toEqual({ v: 1, f: me, a: 1001, t: "text 1", x: 5000 });
    expect(await openEntry(key, chatId, id(1), sealedByHand({ v: 1, f: me, a: 1001, t: "text 1", x: 5000 }))).toEqual(entry(1, { exp: 5000 }));
  });

  it.each([
    ["version byte 2", async () => Object.assign(await sealEntry(key, entry(1)), { 0: 2 }), chatId, id(1), "archive: unknown format"],
    ["moved to another message id", () => sealEntry(key, entry(1)), chatId, id(2), "OperationError"],
    ["moved to another chat", () => sealEntry(key, entry(1)), id(9), id(1), "OperationError"],
    ["a bad attachment", () => sealEntry(key, entry(1, { files: [{ fileId: "x" }] as never })), chatId, id(1), "message: bad attachment"],
    ["entry version 2", async () => sealedByHand({ v: 2, f: me, a: 1, t: "from a later client" }), chatId, id(1), "archive: unknown format"],
    ["no entry version", async () => sealedByHand({ f: me, a: 1, t: "no version" }), chatId, id(1), "archive: unknown format"],
  ])("refuses a blob with %s", async (_name, blob, chat, message, expected) => {
    expect(await failure(openEntry(key, chat, message, await blob()))).toBe(expected);
  });

  it("drops a bad emoji list but keeps the entry", async () => {
    const opened = await openEntry(key, chatId, id(1), await sealEntry(key, entry(1, { emoji: [{ c: "X" }] as never })));
    expect(opened.emoji).toBeUndefined();
    expect(opened.text).toBe("text 1");
  });
});

describe("the archive queue", () => {
  it("uploads 250 queued entries as 100, 100 and 50, and keeps entries queued meanwhile", async () => {
    let late: HistoryEntry | null = entry(999);
    const { engine, vault, fetch } = await scriptedEngine(async (request) => {
      if (request.path === "/v1/archive" && late) {
        const extra = late;
        late = null;
        await vault.update(async (r) => (await queueForArchive(r, [extra]), { record: r, result: null }));
      }
      return json({});
    });
    await vault.update(
      async (r) => (
        await queueForArchive(
          r,
          Array.from({ length: 250 }, (_, i) => entry(i)),
        ),
        { record: r, result: null }
      ),
    );
    await engine.archive.uploadArchive();
    const slices = fetch.seen.filter((r) => r.path === "/v1/archive").map((r) => (r.body as { entries: { messageId: string }[] }).entries);
    expect(slices.map((s) => s.length)).toEqual([100, 100, 50]);
    expect(slices.flat().map((e) => e.messageId)).toEqual(Array.from({ length: 250 }, (_, i) => id(i)));
    const left = [...(await (await vault.read()).pendingArchive.all()).values()] as { messageId: string }[];
    expect(left.map((e) => e.messageId)).toEqual([id(999)]);
  });

  it("keeps the queue when an upload fails", async () => {
    const { engine, vault } = await scriptedEngine(() => apiError(500, "down"));
    await vault.update(async (r) => (await queueForArchive(r, [entry(1)]), { record: r, result: null }));
    await expect(engine.archive.uploadArchive(null)).rejects.toMatchObject({ name: "ApiError", status: 500, code: "down" });
    expect((await (await vault.read()).pendingArchive.all()).size).toBe(1);
  });

  it("holds entries without a history key, uploads none of them, and sends them sealed once the key is there", async () => {
    const uploaded: { messageId: string; blob: string }[] = [];
    const { engine, vault } = await scriptedEngine((request) => {
      if (request.method === "POST" && request.path === "/v1/archive") uploaded.push(...(request.body as { entries: typeof uploaded }).entries);
      return json({});
    }, null);
    await vault.update(async (r) => (await queueForArchive(r, [entry(1), entry(2)]), { record: r, result: null }));
    await engine.archive.uploadArchive(null);
    expect(uploaded).toEqual([]);
    expect((await engine.archive.fetchArchivePage(chatId)).entries).toEqual([entry(1), entry(2)]);

    await vault.update((r) => ({ record: Object.assign(r, { historyKey: key }), result: null }));
    await engine.archive.uploadArchive(null);
    expect(await Promise.all(uploaded.map((u) => openEntry(key, chatId, u.messageId, fromBase64Url(u.blob))))).toEqual([entry(1), entry(2)]);
    expect((await (await vault.read()).pendingArchive.all()).size).toBe(0);
  });
});

describe("archive pages", () => {
  async function serving(entries: { messageId: string; blob: string }[], nextCursor: string | null = null) {
    const seen: SeenRequest[] = [];
    const scripted = await scriptedEngine((request) => {
      seen.push(request);
      return request.method === "GET" ? json({ entries, nextCursor }) : json({});
    });
    return { ...scripted, seen };
  }
  const blob = async (e: HistoryEntry) => ({ messageId: e.messageId, blob: toBase64Url(await sealEntry(key, e)) });

  it("opens a page oldest first, skips bad, tampered, misplaced and expired blobs, and caches the newest page", async () => {
    const bad = { messageId: id(5), blob: toBase64Url(new Uint8Array([2, 1, 2, 3])) };
    const tampered = await sealEntry(key, entry(6));
    tampered[tampered.length - 1]! ^= 1;
    const misplaced = { messageId: id(7), blob: (await blob(entry(8))).blob };
    const page = [
      await blob(entry(3)),
      bad,
      { messageId: id(6), blob: toBase64Url(tampered) },
      misplaced,
      await blob(entry(2, { exp: 1 })),
      await blob(entry(1)),
    ];
    const { engine, seen } = await serving(page, "cursor-1");
    const result = await engine.archive.fetchArchivePage(chatId);
    expect(result.entries.map((e) => e.messageId)).toEqual([id(1), id(3)]);
    expect(result.next).toBe("cursor-1");
    expect(seen.at(-1)!.url).toContain("limit=50");
    expect((await engine.cache.cachedChat(chatId))!.map((e) => e.messageId)).toEqual([id(1), id(3)]);
  });

  it("answers nothing without a history key", async () => {
    const { engine, fetch } = await scriptedEngine(() => json({ entries: [] }), null);
    expect(await engine.archive.fetchArchivePage(chatId)).toEqual({ entries: [], next: null });
    expect(fetch.seen).toHaveLength(0);
  });

  it("puts earlier pages before later ones when fetching a whole chat", async () => {
    const pages: Record<string, unknown> = {
      first: { entries: [await blob(entry(4)), await blob(entry(3))], nextCursor: "c1" },
      c1: { entries: [await blob(entry(2)), await blob(entry(1))], nextCursor: null },
    };
    const { engine } = await scriptedEngine((r) => json(pages[new URL(r.url).searchParams.get("before") ?? "first"]));
    expect((await engine.archive.fetchWholeChat(chatId)).map((e) => e.at)).toEqual([1001, 1002, 1003, 1004]);
  });
});

describe("the local cache", () => {
  it("appends only to a chat it already holds, once per message, sorted by time", async () => {
    const { engine } = await scriptedEngine(() => json({}));
    await engine.cache.appendToCache(entry(1));
    expect(await engine.cache.cachedChat(chatId)).toBeNull();
    await engine.cache.replaceCache(chatId, [entry(3), { ...entry(9), pending: true }]);
    await engine.cache.appendToCache(entry(1));
    await engine.cache.appendToCache(entry(1));
    expect((await engine.cache.cachedChat(chatId))!.map((e) => e.messageId)).toEqual([id(1), id(3)]);
  });

  it("hides expired entries and chats of identities that are not running", async () => {
    const { engine, clock } = await scriptedEngine(() => json({}));
    await engine.cache.replaceCache(chatId, [entry(1, { exp: clock.time + 1000 }), entry(2)]);
    clock.advance(2000);
    expect((await engine.cache.cachedChat(chatId))!.map((e) => e.messageId)).toEqual([id(2)]);
    await engine.cache.writeList([{ as: null }, { as: "p1" }] as never);
    expect((await engine.cache.cachedStart()).chats).toHaveLength(1);
    engine.runtime.startAnonymousProfile("p1", "d");
    expect((await engine.cache.cachedStart()).chats).toHaveLength(2);
  });
});
