import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomBytes } from "node:crypto";
import { TestService, b64 } from "./harness.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

describe("archive", () => {
  it("pages a chat's entries newest first with a cursor, per identity", async () => {
    const a = await svc.account("archivist");
    const b = await svc.account("archived");
    const chat = await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
    const ids = Array.from({ length: 5 }, () => crypto.randomUUID());
    await a.ok("POST", "/v1/archive", { body: { entries: ids.map((messageId, i) => ({ chatId: chat.id, messageId, blob: b64(Buffer.from(`entry ${i}`)) })) } });

    const first = await a.ok("GET", `/v1/archive?chatId=${chat.id}&limit=2`);
    expect(first.entries.map((e: any) => e.messageId)).toEqual([ids[4], ids[3]]);
    const second = await a.ok("GET", `/v1/archive?chatId=${chat.id}&limit=2&before=${first.nextCursor}`);
    expect(second.entries.map((e: any) => e.messageId)).toEqual([ids[2], ids[1]]);
    const last = await a.ok("GET", `/v1/archive?chatId=${chat.id}&limit=2&before=${second.nextCursor}`);
    expect(last).toEqual({ entries: [{ messageId: ids[0], blob: b64(Buffer.from("entry 0")) }], nextCursor: null });

    // b's archive of the same chat is b's own
    expect((await b.ok("GET", `/v1/archive?chatId=${chat.id}`)).entries).toEqual([]);

    await a.ok("POST", "/v1/archive/delete", { body: { chatId: chat.id, messageIds: [ids[4], ids[0]] } });
    expect((await a.ok("GET", `/v1/archive?chatId=${chat.id}`)).entries.map((e: any) => e.messageId)).toEqual([ids[3], ids[2], ids[1]]);
  });

  it("refuses entries for a chat the caller is not in, writing none of the batch", async () => {
    const a = await svc.account("archiveok");
    const b = await svc.account("archiveb");
    const c = await svc.account("archivec");
    const mine = await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
    const theirs = await b.ok("POST", "/v1/chats/direct", { body: { userId: c.userId } });
    const answer = await a.call("POST", "/v1/archive", {
      body: {
        entries: [
          { chatId: mine.id, messageId: crypto.randomUUID(), blob: "AAAA" },
          { chatId: theirs.id, messageId: crypto.randomUUID(), blob: "AAAA" },
        ],
      },
    });
    expect([answer.status, answer.json.error.code]).toEqual([404, "chat_not_found"]);
    expect((await a.ok("GET", `/v1/archive?chatId=${mine.id}`)).entries).toEqual([]);
    expect((await a.call("GET", `/v1/archive?chatId=${theirs.id}`)).status).toBe(404);
    expect((await a.call("GET", `/v1/archive?chatId=${mine.id}&before=abc`)).json.error.code).toBe("invalid_query");
  });
});

const blob = (size = 60) => b64(Buffer.concat([Buffer.from([1]), randomBytes(size - 1)]));

describe("profiles", () => {
  it("stores segments and photos, served to others as blobs", async () => {
    const a = await svc.account("profiled");
    const b = await svc.account("viewer");
    const name = blob();
    await a.ok("PUT", "/v1/profiles/me/segments/name", { body: { blob: name } });
    await a.ok("PUT", "/v1/profiles/me/segments/bio", { body: { blob: blob() } });
    await a.ok("DELETE", "/v1/profiles/me/segments/bio");
    expect((await a.call("DELETE", "/v1/profiles/me/segments/bio")).status).toBe(404);
    const { id: first } = await a.ok("POST", "/v1/profiles/me/photos", { body: { blob: blob(1000) } });
    const second = blob(2000);
    const { id: current } = await a.ok("POST", "/v1/profiles/me/photos", { body: { blob: second } });

    expect(await b.ok("GET", `/v1/profiles/${a.userId}`)).toEqual({
      segments: [{ segment: "name", blob: name }],
      photos: [
        { id: first, current: false },
        { id: current, current: true },
      ],
    });
    expect(await b.ok("GET", `/v1/profiles/${a.userId}/photos/${current}`)).toEqual({ blob: second });

    await a.ok("PUT", `/v1/profiles/me/photos/${first}/current`);
    expect((await b.ok("GET", `/v1/profiles/${a.userId}`)).photos).toEqual([
      { id: first, current: true },
      { id: current, current: false },
    ]);
    // nobody changes someone else's photos
    expect((await b.call("DELETE", `/v1/profiles/me/photos/${first}`)).status).toBe(404);
    await a.ok("DELETE", `/v1/profiles/me/photos/${first}`);
    expect((await b.call("GET", `/v1/profiles/${a.userId}/photos/${first}`)).status).toBe(404);
  });

  it.each([
    ["an unknown segment", "/v1/profiles/me/segments/photo", { blob: blob() }, "unknown_segment"],
    ["a blob shorter than a sealed one", "/v1/profiles/me/segments/name", { blob: b64(Buffer.alloc(20)) }, "invalid_body"],
    ["a name blob over the size limit", "/v1/profiles/me/segments/name", { blob: blob(5000) }, "invalid_body"],
  ])("refuses %s", async (_name, path, body, code) => {
    const a = await svc.account(`badprofile${code.length}${path.length}${body.blob.length}`);
    const answer = await a.call("PUT", path, { body });
    expect([answer.status, answer.json.error.code]).toEqual([400, code]);
  });

  it("holds at most 20 photos", async () => {
    const a = await svc.account("photographer");
    for (let i = 0; i < 20; i++) await a.ok("POST", "/v1/profiles/me/photos", { body: { blob: blob(100) } });
    const refused = await a.call("POST", "/v1/profiles/me/photos", { body: { blob: blob(100) } });
    expect([refused.status, refused.json.error.code]).toEqual([409, "too_many_photos"]);
    expect((await a.ok("GET", `/v1/profiles/${a.userId}`)).photos).toHaveLength(20);
  });
});
