import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomBytes } from "node:crypto";
import { TestService, b64, type Person } from "./harness.ts";
import { wholeFileId } from "../src/routes/files.ts";
import { STRAY_UPLOAD_MS, sweep } from "../src/expiry.ts";

const CHUNK = 4_194_304;

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

let n = 0;
const pair = () => svc.pair(`filea${++n}`, `fileb${n}`);

async function uploadWhole(p: Person, chatId: string, data: Buffer) {
  const nonce = randomBytes(16);
  const fileId = wholeFileId(p.userId, chatId, nonce);
  const answer = await p.call("PUT", `/v1/files/${fileId}/whole?chatId=${chatId}&nonce=${b64(nonce)}`, { raw: data });
  return { fileId, answer };
}

describe("whole-file uploads", () => {
  it("stores a file under its derived id and serves it to chat members only", async () => {
    const { a, b, chatId } = await pair();
    const data = randomBytes(1000);
    const { fileId, answer } = await uploadWhole(a, chatId, data);
    expect(answer.status).toBe(204);
    expect(fileId[14]).toBe("4");
    const got = await b.call("GET", `/v1/files/${fileId}/chunks/0`);
    expect(got.status).toBe(200);
    expect(got.bytes.equals(data)).toBe(true);
    const stranger = await svc.account(`filestranger${n}`);
    const refused = await stranger.call("GET", `/v1/files/${fileId}/chunks/0`);
    expect([refused.status, refused.json.error.code]).toEqual([404, "file_not_found"]);
    expect(await a.ok("GET", "/v1/files/usage")).toEqual({ usedBytes: 1000, quotaBytes: expect.any(Number), files: 1, deleteAllEnabled: true });
  });

  it.each([
    ["an id derived for someone else", "other-user", 403, "file_id_mismatch"],
    ["an id derived for another nonce", "other-nonce", 403, "file_id_mismatch"],
    ["no nonce", "no-nonce", 400, "invalid_query"],
    ["a chat the sender is not in", "foreign-chat", 404, "chat_not_found"],
  ])("refuses %s", async (_name, variant, status, code) => {
    const { a, b, chatId } = await pair();
    const nonce = randomBytes(16);
    let fileId = wholeFileId(a.userId, chatId, nonce);
    let query = `chatId=${chatId}&nonce=${b64(nonce)}`;
    if (variant === "other-user") fileId = wholeFileId(b.userId, chatId, nonce);
    if (variant === "other-nonce") fileId = wholeFileId(a.userId, chatId, randomBytes(16));
    if (variant === "no-nonce") query = `chatId=${chatId}`;
    if (variant === "foreign-chat") {
      const c = await svc.account(`filec${n}`);
      const other = await c.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
      fileId = wholeFileId(a.userId, other.id, nonce);
      query = `chatId=${other.id}&nonce=${b64(nonce)}`;
    }
    const answer = await a.call("PUT", `/v1/files/${fileId}/whole?${query}`, { raw: randomBytes(100) });
    expect([answer.status, answer.json.error.code]).toEqual([status, code]);
    expect((await a.ok("GET", "/v1/files/usage")).files).toBe(0);
  });
});

describe("chunked uploads", () => {
  it("takes exact chunk sizes, completes only when every chunk is there, then serves the chunks", async () => {
    const { a, b, chatId } = await pair();
    const size = CHUNK + 17;
    const { fileId } = await a.ok("POST", "/v1/files", { body: { chatId, size, chunkSize: CHUNK } });
    const last = randomBytes(17);
    expect((await a.call("PUT", `/v1/files/${fileId}/chunks/1`, { raw: randomBytes(18) })).json.error.code).toBe("bad_chunk_size");
    expect((await a.call("PUT", `/v1/files/${fileId}/chunks/2`, { raw: last })).json.error.code).toBe("bad_chunk_index");
    expect((await a.call("PUT", `/v1/files/${fileId}/chunks/1`, { raw: last, contentType: "text/plain" })).json.error.code).toBe("bad_content_type");
    expect((await b.call("PUT", `/v1/files/${fileId}/chunks/1`, { raw: last })).status).toBe(404);
    await a.ok("PUT", `/v1/files/${fileId}/chunks/1`, { raw: last });
    const early = await a.call("POST", `/v1/files/${fileId}/complete`);
    expect([early.status, early.json.error.code]).toEqual([409, "chunks_missing"]);
    expect((await b.call("GET", `/v1/files/${fileId}/chunks/1`)).status).toBe(404);

    const first = randomBytes(CHUNK);
    await a.ok("PUT", `/v1/files/${fileId}/chunks/0`, { raw: first });
    await a.ok("POST", `/v1/files/${fileId}/complete`);
    expect((await b.call("GET", `/v1/files/${fileId}/chunks/0`)).bytes.equals(first)).toBe(true);
    expect((await b.call("GET", `/v1/files/${fileId}/chunks/1`)).bytes.equals(last)).toBe(true);
    expect((await a.call("PUT", `/v1/files/${fileId}/chunks/1`, { raw: last })).json.error.code).toBe("file_complete");
  });

  it.each([
    [{ size: 100, chunkSize: 1024 }, "bad_chunk_size"],
    [{ size: CHUNK + 10, chunkSize: CHUNK }, "bad_size"],
    [{ size: 16, chunkSize: CHUNK }, "invalid_body"],
  ])("refuses the announcement %j", async (body, code) => {
    const { a, chatId } = await pair();
    const answer = await a.call("POST", "/v1/files", { body: { chatId, ...body } });
    expect([answer.status, answer.json.error.code]).toEqual([400, code]);
  });
});

describe("quotas and limits", () => {
  it("refuses uploads over the quota or the largest file, and reports the limit", async () => {
    const { a, chatId } = await pair();
    await svc.ok("PUT", `/v1/dev/accounts/${a.userId}/files`, { body: { quotaBytes: 1500, maxFileBytes: 10 * CHUNK } });
    expect(await a.ok("GET", "/v1/premium")).toEqual({ values: { max_file_bytes: 10 * CHUNK } });
    expect((await uploadWhole(a, chatId, randomBytes(1000))).answer.status).toBe(204);
    const over = (await uploadWhole(a, chatId, randomBytes(600))).answer;
    expect([over.status, over.json.error.code]).toEqual([413, "quota_exceeded"]);
    // announced chunked files count against the quota before their chunks arrive
    const big = await a.call("POST", "/v1/files", { body: { chatId, size: 2 * CHUNK, chunkSize: CHUNK } });
    expect(big.json.error.code).toBe("quota_exceeded");

    await svc.ok("PUT", `/v1/dev/accounts/${a.userId}/files`, { body: { quotaBytes: 100 * CHUNK, maxFileBytes: CHUNK } });
    const tooLarge = await a.call("POST", "/v1/files", { body: { chatId, size: CHUNK + 100, chunkSize: CHUNK } });
    expect([tooLarge.status, tooLarge.json.error.code]).toEqual([413, "file_too_large"]);
  });

  it("deleting all one's files frees the space and makes downloads 404", async () => {
    const { a, b, chatId } = await pair();
    const { fileId } = await uploadWhole(a, chatId, randomBytes(300));
    await uploadWhole(a, chatId, randomBytes(200));
    expect(await a.ok("DELETE", "/v1/files/mine")).toEqual({ files: 2, bytes: 500 });
    expect((await b.call("GET", `/v1/files/${fileId}/chunks/0`)).status).toBe(404);
    expect((await a.ok("GET", "/v1/files/usage")).usedBytes).toBe(0);
  });

  it("answers uploads_busy with Retry-After when too many uploads are in flight", async () => {
    const { a, chatId } = await pair();
    await svc.ok("PUT", "/v1/dev/limits", { body: { uploadsInFlight: 0 } });
    try {
      const { answer } = await uploadWhole(a, chatId, randomBytes(100));
      expect([answer.status, answer.json.error.code, answer.headers["retry-after"]]).toEqual([503, "uploads_busy", "1"]);
    } finally {
      await svc.ok("PUT", "/v1/dev/limits", { body: { uploadsInFlight: 6 } });
    }
    expect((await uploadWhole(a, chatId, randomBytes(100))).answer.status).toBe(204);
  });
});

describe("files and messages", () => {
  it("a message takes only the sender's finished uploads for its chat, and revoking it deletes them", async () => {
    const { a, b, chatId } = await pair();
    const { fileId } = await uploadWhole(a, chatId, randomBytes(100));
    const { fileId: bFile } = await uploadWhole(b, chatId, randomBytes(100));
    expect((await a.send(chatId, { fileIds: [bFile] })).answer.json.error.code).toBe("bad_file");
    const { messageId, token } = await a.send(chatId, { fileIds: [fileId] });
    // a file belongs to one message
    expect((await a.send(chatId, { fileIds: [fileId] })).answer.json.error.code).toBe("bad_file");
    await a.ok("POST", "/v1/messages/revoke", { body: { chatId, messageId, deleteToken: b64(token) } });
    expect((await b.call("GET", `/v1/files/${fileId}/chunks/0`)).status).toBe(404);
  });
});

describe("abandoned uploads", () => {
  it("an upload whose caller goes away mid-body gives its slot back", async () => {
    const { a, chatId } = await pair();
    await svc.ok("PUT", "/v1/dev/limits", { body: { uploadsInFlight: 1 } });
    try {
      const { fileId } = await a.ok("POST", "/v1/files", { body: { chatId, size: 2 * CHUNK, chunkSize: CHUNK } });
      const { request } = await import("node:https");
      const { readFileSync } = await import("node:fs");
      await new Promise<void>((done) => {
        const req = request(`${svc.origin}/v1/files/${fileId}/chunks/0`, {
          method: "PUT",
          ca: readFileSync(svc.running.caPath),
          headers: { Authorization: `Bearer ${a.accessToken}`, "Content-Type": "application/octet-stream", "Content-Length": String(CHUNK) },
        });
        req.on("error", () => done());
        req.write(randomBytes(1000), () => setTimeout(() => req.destroy(), 100));
      });
      await new Promise((r) => setTimeout(r, 200));
      expect((await uploadWhole(a, chatId, randomBytes(100))).answer.status).toBe(204);
    } finally {
      await svc.ok("PUT", "/v1/dev/limits", { body: { uploadsInFlight: 6 } });
    }
  });
});

describe("stray uploads", () => {
  it("are dropped a day later unless a message took them", async () => {
    const { a, b, chatId } = await pair();
    const { fileId: sent } = await uploadWhole(a, chatId, randomBytes(100));
    const { fileId: stray } = await uploadWhole(a, chatId, randomBytes(200));
    await a.ok("POST", "/v1/files", { body: { chatId, size: 2 * CHUNK, chunkSize: CHUNK } });
    await a.send(chatId, { fileIds: [sent] });

    sweep(svc.running.app, Date.now() + STRAY_UPLOAD_MS / 2);
    expect((await a.ok("GET", "/v1/files/usage")).files).toBe(3);
    sweep(svc.running.app, Date.now() + STRAY_UPLOAD_MS + 1000);
    expect(await a.ok("GET", "/v1/files/usage")).toMatchObject({ files: 1, usedBytes: 100 });
    expect((await b.call("GET", `/v1/files/${sent}/chunks/0`)).status).toBe(200);
    expect((await b.call("GET", `/v1/files/${stray}/chunks/0`)).status).toBe(404);
  });
});
