import { createCipheriv, createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../platform/api/errors";
import { Session } from "../platform/api/session";
import { asBytes, fromBase64Url, toBase64Url, uuidBytes, type Bytes } from "../platform/bytes";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { BadFile, DAMAGED_FILE } from "./errors";
import { noteFileOwners } from "./file-owners";
import { concat, jpeg, png } from "./fixtures";
import type { Kind } from "./kinds";
import { FileTransfer, type FileRef } from "./transfer";
import {
  CHUNK_PLAIN_SIZE,
  chunkCount,
  chunkRange,
  cipherSize,
  decryptChunk,
  encryptChunk,
  importFileKey,
  newFileKey,
  wholeFileId,
} from "./transfer-format";
import { transferRetry, type Sleep } from "./transfer-retry";
import { eachChunk } from "./transfer-workers";

const chatId = "0f8e2a4c-1d3b-4a5e-9f60-718293a4b5c6";
const userId = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";

type Answer = Response | "network";

/** The file endpoints in memory, with a hook that may answer a request instead. */
function fakeFiles(intercept: (method: string, path: string) => Answer | undefined = () => undefined, sleep?: Sleep) {
  const chunks = new Map<string, Bytes>();
  const log: string[] = [];
  let inFlight = 0;
  let mostInFlight = 0;
  let nextId = 0;
  const personas: (string | null)[] = [];
  const fetch = async (input: string | URL, init: RequestInit = {}) => {
    const url = new URL(String(input));
    const method = init.method ?? "GET";
    log.push(`${method} ${url.pathname}${url.search}`);
    personas.push(new Headers(init.headers).get("X-Persona"));
    inFlight++;
    mostInFlight = Math.max(mostInFlight, inFlight);
    try {
      await new Promise((resolve) => setTimeout(resolve, method === "PUT" ? 30 : 0));
      const answer = intercept(method, url.pathname);
      if (answer === "network") throw new TypeError("Failed to fetch");
      if (answer) return answer;
      const parts = url.pathname.split("/");
      if (method === "POST" && url.pathname === "/v1/files") {
        return Response.json({ fileId: `00000000-0000-4000-8000-${String(++nextId).padStart(12, "0")}` });
      }
      if (method === "PUT") {
        const bytes = new Uint8Array(await new Response(init.body).arrayBuffer());
        chunks.set(`${parts[3]}/${parts[4] === "whole" ? 0 : parts[5]}`, bytes);
        return new Response(null, { status: 204 });
      }
      if (method === "GET") {
        const bytes = chunks.get(`${parts[3]}/${parts[5]}`);
        return bytes ? new Response(bytes) : Response.json({ error: { code: "file_not_found" } }, { status: 404 });
      }
      return new Response(null, { status: 204 });
    } finally {
      inFlight--;
    }
  };
  const bridge = new BridgeDouble({ apiOrigin: "https://api.x", fetch });
  const session = new Session({ bridge, locks: null, storage: null, wipeLocal: async () => undefined });
  const transfer = new FileTransfer({
    api: (persona) => ({ client: session.apiClient(persona), withSession: (call) => session.withSession(call) }),
    ...(sleep ? { sleep } : {}),
  });
  return { transfer, chunks, log, personas, mostInFlight: () => mostInFlight };
}

const busy = () => Response.json({ error: { code: "uploads_busy", message: "busy" } }, { status: 503, headers: { "Retry-After": "1" } });

describe("chunk arithmetic", () => {
  it.each([
    [1, 1, 17, 1],
    [CHUNK_PLAIN_SIZE, 1, 4_194_304, CHUNK_PLAIN_SIZE],
    [4_194_289, 2, 4_194_321, 1],
    [2 * CHUNK_PLAIN_SIZE, 2, 2 * 4_194_304, CHUNK_PLAIN_SIZE],
    [100 * 1024 * 1024, 26, 100 * 1024 * 1024 + 26 * 16, 100 * 1024 * 1024 - 25 * CHUNK_PLAIN_SIZE],
  ])("%i bytes: %i chunks, %i bytes of ciphertext, %i in the last", (size, count, cipher, lastPlain) => {
    expect(chunkCount(size)).toBe(count);
    expect(cipherSize(size)).toBe(cipher);
    const last = chunkRange(size, count - 1);
    expect(last.end - last.start).toBe(lastPlain);
    expect(last.end).toBe(size);
  });
});

describe("derived id of a single-chunk file", () => {
  it("is the version-4-style digest of label, sender, chat and nonce", async () => {
    const nonce = Uint8Array.from({ length: 16 }, (_, i) => i * 7);
    const id = await wholeFileId(userId, chatId, nonce);
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const d = createHash("sha256")
      .update(Buffer.concat([Buffer.from("nalvek whole file v1"), uuidBytes(userId), uuidBytes(chatId), nonce]))
      .digest();
    d[6] = (d[6]! & 0x0f) | 0x40;
    d[8] = (d[8]! & 0x3f) | 0x80;
    expect(id.replace(/-/g, "")).toBe(d.subarray(0, 16).toString("hex"));
    expect(await wholeFileId(userId, chatId, new Uint8Array(16))).not.toBe(id);
  });
});

describe("chunk binding", () => {
  const fileId = "11111111-2222-4333-8444-555555555555";
  const sealedPair = async () => {
    const key = await importFileKey(newFileKey());
    return {
      key,
      first: await encryptChunk(key, fileId, 0, false, Uint8Array.of(1, 2, 3)),
      second: await encryptChunk(key, fileId, 1, true, Uint8Array.of(4)),
    };
  };

  it.each([
    [0, false, "000000000000000000000000"],
    [1, true, "000000000000000000000001"],
    [2 ** 32 + 5, true, "000000000000000100000005"],
  ])("seals chunk %i (last: %s) as AES-256-GCM with IV %s and the file, index and position as additional data", async (index, last, iv) => {
    const raw = Uint8Array.from({ length: 32 }, (_, i) => i);
    const plain = Uint8Array.of(5, 6, 7, 8);
    const cipher = createCipheriv("aes-256-gcm", raw, Buffer.from(iv, "hex"));
    cipher.setAAD(Buffer.from(`corvane file v1 ${fileId} ${index} ${last ? "last" : "more"}`));
    const expected = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
    expect(Buffer.from(await encryptChunk(await importFileKey(raw), fileId, index, last, plain))).toEqual(expected);
  });

  it("opens each chunk under its own index and position", async () => {
    const { key, first, second } = await sealedPair();
    expect([...(await decryptChunk(key, fileId, 0, false, first))]).toEqual([1, 2, 3]);
    expect([...(await decryptChunk(key, fileId, 1, true, second))]).toEqual([4]);
  });

  it.each([
    ["chunk 0 of two read as the last (the file cut after it)", (p: Pair) => decryptChunk(p.key, fileId, 0, true, p.first)],
    ["the chunks swapped", (p: Pair) => decryptChunk(p.key, fileId, 0, false, p.second)],
    ["the last chunk read as one of more", (p: Pair) => decryptChunk(p.key, fileId, 1, false, p.second)],
    ["a chunk cut short", (p: Pair) => decryptChunk(p.key, fileId, 0, false, p.first.subarray(0, p.first.length - 1))],
    ["a chunk of another file", (p: Pair) => decryptChunk(p.key, "11111111-2222-4333-8444-555555555556", 0, false, p.first)],
  ])("refuses %s as damaged", async (_case, open) => {
    await expect(open(await sealedPair())).rejects.toEqual(new BadFile(DAMAGED_FILE));
  });
});
type Pair = { key: CryptoKey; first: Uint8Array; second: Uint8Array };

describe("uploads", () => {
  it("sends a one-chunk file whole, under the id derived from sender, chat and the nonce it sends", async () => {
    const { transfer, log, chunks } = fakeFiles();
    const progress: string[] = [];
    const data = png(10, 10);
    const { fileId, key } = await transfer.uploadFile(chatId, userId, new Blob([asBytes(data)]), (d, n) => progress.push(`${d}/${n}`));
    expect(log).toHaveLength(1);
    const url = new URL(`https://api.x${log[0]!.slice(4)}`);
    expect(log[0]).toMatch(new RegExp(`^PUT /v1/files/${fileId}/whole\\?`));
    expect(url.searchParams.get("chatId")).toBe(chatId);
    expect(await wholeFileId(userId, chatId, fromBase64Url(url.searchParams.get("nonce")!))).toBe(fileId);
    expect(progress).toEqual(["1/1"]);
    const opened = await decryptChunk(await importFileKey(key), fileId, 0, true, chunks.get(`${fileId}/0`)!);
    expect([...opened]).toEqual([...data]);
  });

  it("sends a larger file in chunks, at most three at a time, and completes it after the last", async () => {
    const { transfer, log, chunks, mostInFlight } = fakeFiles();
    const data = new Uint8Array(4 * CHUNK_PLAIN_SIZE + 5).map((_, i) => i % 251);
    const progress: number[] = [];
    const { fileId, key } = await transfer.uploadFile(chatId, userId, new Blob([asBytes(data)]), (d) => progress.push(d));
    expect(log[0]).toBe("POST /v1/files");
    expect(log.at(-1)).toBe(`POST /v1/files/${fileId}/complete`);
    expect(log.slice(1, -1).sort()).toEqual([0, 1, 2, 3, 4].map((i) => `PUT /v1/files/${fileId}/chunks/${i}`));
    expect(mostInFlight()).toBe(3);
    expect(progress).toEqual([1, 2, 3, 4, 5]);
    expect([0, 1, 2, 3, 4].map((i) => chunks.get(`${fileId}/${i}`)!.length)).toEqual([4_194_304, 4_194_304, 4_194_304, 4_194_304, 21]);
    const last = await decryptChunk(await importFileKey(key), fileId, 4, true, chunks.get(`${fileId}/4`)!);
    expect([...last]).toEqual([...data.subarray(4 * CHUNK_PLAIN_SIZE)]);
  });

  it("fails at once on an error that retrying will not cure, without completing", async () => {
    const quota = () =>
      Response.json({ error: { code: "quota_exceeded", message: "Your file storage is full. Delete some files first." } }, { status: 413 });
    const { transfer, log } = fakeFiles((method, path) => (method === "PUT" && path.endsWith("/chunks/1") ? quota() : undefined));
    const failure = await transfer.uploadFile(chatId, userId, new Blob([new Uint8Array(CHUNK_PLAIN_SIZE + 1)])).catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "ApiError", code: "quota_exceeded" });
    expect(log.filter((l) => l.endsWith("/chunks/1"))).toHaveLength(1);
    expect(log.some((l) => l.endsWith("/complete"))).toBe(false);
  });
});

describe("transferRetry", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  const scripted = (failures: unknown[]) => {
    const times: number[] = [];
    const step = async () => {
      times.push(Date.now());
      const failure = failures.shift();
      if (failure !== undefined) throw failure;
      return "stored";
    };
    return { times, step };
  };
  const busyError = () => new ApiError(503, { error: { code: "uploads_busy" } });

  it("stores the chunk after two uploads_busy answers and about 3 seconds of waiting", async () => {
    const { times, step } = scripted([busyError(), busyError()]);
    const start = Date.now();
    const run = transferRetry(step);
    await vi.runAllTimersAsync();
    expect(await run).toBe("stored");
    expect(times.map((t) => t - start)).toEqual([0, 1000, 3000]);
  });

  it("gives up after the fourth attempt (waits 1, 2, 4 s) and reports the last failure", async () => {
    const last = busyError();
    const { times, step } = scripted([busyError(), new TypeError("Failed to fetch"), busyError(), last, busyError()]);
    const start = Date.now();
    const run = transferRetry(step).catch((e: unknown) => e);
    await vi.runAllTimersAsync();
    expect(await run).toBe(last);
    expect(times.map((t) => t - start)).toEqual([0, 1000, 3000, 7000]);
  });

  it.each([
    ["another API error", new ApiError(403, { error: { code: "forbidden" } })],
    ["an abort", new DOMException("aborted", "AbortError")],
  ])("reports %s at once", async (_case, failure) => {
    const { times, step } = scripted([failure]);
    await expect(transferRetry(step)).rejects.toBe(failure);
    expect(times).toHaveLength(1);
  });
});

describe("upload refusals", () => {
  it("refuses an empty file before anything is sent", async () => {
    const { transfer, log } = fakeFiles();
    await expect(transfer.uploadFile(chatId, userId, new Blob([]))).rejects.toMatchObject({ name: "NotAllowed", message: "This file is empty." });
    expect(log).toEqual([]);
  });
});

describe("retried uploads", () => {
  it("repeat a whole upload as a unit, with a new nonce and id", async () => {
    const answers = [busy(), busy()];
    const waits: number[] = [];
    const { transfer, log } = fakeFiles(
      (method) => (method === "PUT" ? answers.shift() : undefined),
      async (ms) => void waits.push(ms),
    );
    const { fileId } = await transfer.uploadFile(chatId, userId, new Blob([asBytes(png(1, 1))]));
    const ids = log.map((l) => l.split("/")[3]);
    expect(ids).toHaveLength(3);
    expect(new Set(ids).size).toBe(3);
    expect(ids[2]).toBe(fileId);
    expect(waits).toEqual([1000, 2000]);
  });

  it("repeat a chunk that did not reach the service, and only that chunk", async () => {
    let dropped = false;
    const { transfer, log } = fakeFiles(
      (method, path) => {
        if (method !== "PUT" || !path.endsWith("/chunks/1") || dropped) return undefined;
        dropped = true;
        return "network";
      },
      async () => undefined,
    );
    await transfer.uploadFile(chatId, userId, new Blob([new Uint8Array(CHUNK_PLAIN_SIZE + 1)]));
    expect(log.filter((l) => l.includes("/chunks/"))).toHaveLength(3);
    expect(log.filter((l) => l.endsWith("/chunks/1"))).toHaveLength(2);
  });
});

describe("workers", () => {
  it("take no new index after the first failure and report it", async () => {
    const started: number[] = [];
    const first = new Error("chunk 1");
    const run = eachChunk(10, async (index) => {
      started.push(index);
      await new Promise((resolve) => setTimeout(resolve, index === 0 ? 0 : index === 1 ? 1 : 5));
      if (index === 1) throw first;
      if (index === 2) throw new Error("chunk 2");
    });
    await expect(run).rejects.toBe(first);
    expect(started).toEqual([0, 1, 2, 3]);
  });
});

describe("downloads", () => {
  const upload = async (plain: Uint8Array) => {
    const files = fakeFiles();
    const { fileId, key } = await files.transfer.uploadFile(chatId, userId, new Blob([asBytes(plain)]));
    return { ...files, ref: (kind: Kind, size = plain.length): FileRef => ({ fileId, key: toBase64Url(key), size, kind }) };
  };
  const webm = concat(Uint8Array.of(0x1a, 0x45, 0xdf, 0xa3), new TextEncoder().encode("....webm...."), new Uint8Array(50));
  const mp4 = concat(Uint8Array.of(0, 0, 0, 24), new TextEncoder().encode("ftypisom"), new Uint8Array(40));

  it.each([
    ["a PNG", png(30, 20), "image/png"],
    ["an audio/webm voice note detected as video/webm", webm, "audio/webm"],
    ["an audio/mp4 voice note detected as video/mp4", mp4, "audio/mp4"],
  ] as const)("gives %s back as a blob of its kind", async (_case, plain, kind) => {
    const { transfer, ref } = await upload(plain);
    const progress: string[] = [];
    const blob = await transfer.downloadFile(ref(kind), (d, n) => progress.push(`${d}/${n}`));
    expect(blob.type).toBe(kind);
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([...plain]);
    expect(progress).toEqual(["1/1"]);
  });

  it.each([
    ["a JPEG declared as PNG", jpeg(30, 20), "image/png", undefined, DAMAGED_FILE],
    ["a video/webm declared as audio/mp4", webm, "audio/mp4", undefined, DAMAGED_FILE],
    ["unknown bytes", new Uint8Array(100).fill(9), "application/pdf", undefined, DAMAGED_FILE],
    ["an image wider than 8192", png(8193, 10), "image/png", undefined, "This image is too large to show."],
    ["an image over 40,000,000 pixels", png(8000, 5001), "image/png", undefined, "This image is too large to show."],
    ["an image header without its size", png(10, 10).subarray(0, 18), "image/png", undefined, "This image is too large to show."],
    ["a size other than the announced one", png(10, 10), "image/png", 50, DAMAGED_FILE],
  ] as const)("refuses %s", async (_case, plain, kind, size, message) => {
    const { transfer, ref } = await upload(plain);
    await expect(transfer.downloadFile(ref(kind, size))).rejects.toEqual(new BadFile(message));
  });

  it("refuses a wrong key, and names a deleted file", async () => {
    const { transfer, ref, chunks } = await upload(png(10, 10));
    const file = ref("image/png");
    await expect(transfer.downloadFile({ ...file, key: toBase64Url(newFileKey()) })).rejects.toEqual(new BadFile(DAMAGED_FILE));
    await expect(transfer.downloadFile({ ...file, key: "short" })).rejects.toEqual(new BadFile(DAMAGED_FILE));
    chunks.clear();
    await expect(transfer.downloadFile(file)).rejects.toEqual(new BadFile("This file was deleted."));
  });

  it("go out as the anonymous profile a file belongs to, other files as the account", async () => {
    const files = fakeFiles();
    const { fileId, key } = await files.transfer.uploadFile(chatId, userId, new Blob([asBytes(png(2, 2))]), undefined, "persona-1");
    const other = await files.transfer.uploadFile(chatId, userId, new Blob([asBytes(png(2, 2))]));
    noteFileOwners([{ fileId }], "persona-1");
    noteFileOwners([{ fileId: other.fileId }], null);
    files.personas.length = 0;
    await files.transfer.downloadFile({ fileId, key: toBase64Url(key), size: png(2, 2).length, kind: "image/png" });
    await files.transfer.downloadFile({ fileId: other.fileId, key: toBase64Url(other.key), size: png(2, 2).length, kind: "image/png" });
    expect(files.personas).toEqual(["persona-1", null]);
  });

  it("refuses a chunked file whose chunks were swapped", async () => {
    const plain = concat(png(10, 10), new Uint8Array(CHUNK_PLAIN_SIZE));
    const { transfer, ref, chunks } = await upload(plain);
    const file = ref("image/png");
    const [a, b] = [chunks.get(`${file.fileId}/0`)!, chunks.get(`${file.fileId}/1`)!];
    chunks.set(`${file.fileId}/0`, b);
    chunks.set(`${file.fileId}/1`, a);
    await expect(transfer.downloadFile(file)).rejects.toEqual(new BadFile(DAMAGED_FILE));
  });
});
