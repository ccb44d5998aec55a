import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomBytes } from "node:crypto";
import { TestService, b64, type Person } from "./harness.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

let n = 0;
async function pair() {
  const people = await svc.pair(`senda${++n}`, `sendb${n}`);
  await people.b.ok("POST", "/v1/messages/inbox/ack", { body: { upTo: 1 } });
  return people;
}

describe("sending", () => {
  it("delivers an app item to every other member device, the sender's own other devices too", async () => {
    const { a, b, chatId } = await pair();
    const aPhone = await a.otherSession();
    await aPhone.register();
    await b.ok("POST", "/v1/messages/commit", {
      body: { chatId, epoch: 1, payload: "AAAA", addDevices: [aPhone.deviceId], welcomes: [{ deviceId: aPhone.deviceId, payload: "AAAA" }] },
    });
    const payload = b64(randomBytes(30));
    const { answer, messageId } = await a.send(chatId, { payload, quiet: true });
    expect(answer.status).toBe(204);
    const item = { kind: "app", chatId, messageId, payload, quiet: true };
    expect((await b.inbox()).at(-1)).toMatchObject({ ...item, device: b.deviceId });
    expect((await aPhone.inbox()).at(-1)).toMatchObject({ ...item, device: aPhone.deviceId });
    expect((await a.inbox()).filter((i) => i.kind === "app")).toEqual([]);
  });

  it.each([
    ["from a device outside the group", async (c: Awaited<ReturnType<typeof pair>>) => (await spare(c.a)).send(c.chatId), 403, "not_chat_device"],
    ["to a foreign chat", async (c: Awaited<ReturnType<typeof pair>>) => (await outsider()).send(c.chatId), 404, "chat_not_found"],
    ["with a short delete-token hash", async (c: Awaited<ReturnType<typeof pair>>) => c.a.send(c.chatId, { deleteTokenHash: "AAAA" }), 400, "invalid_body"],
    ["with a message id that is not a UUID", async (c: Awaited<ReturnType<typeof pair>>) => c.a.send(c.chatId, { messageId: "m1" }), 400, "invalid_body"],
    ["with a file that is not an upload", async (c: Awaited<ReturnType<typeof pair>>) => c.a.send(c.chatId, { fileIds: [crypto.randomUUID()] }), 400, "bad_file"],
  ])("refuses a message %s", async (_name, run, status, code) => {
    const ctx = await pair();
    const { answer } = await run(ctx);
    expect([answer.status, answer.json.error.code]).toEqual([status, code]);
    expect(await ctx.b.inbox(1)).toEqual([]);
  });

  it("refuses a second message with the same id", async () => {
    const { a, b, chatId } = await pair();
    const { messageId } = await a.send(chatId);
    const { answer } = await a.send(chatId, { messageId });
    expect([answer.status, answer.json.error.code]).toEqual([409, "message_exists"]);
    expect(await b.inbox(1)).toHaveLength(1);
  });
});

async function spare(p: Person): Promise<Person> {
  const s = await p.otherSession();
  await s.register();
  return s;
}

async function outsider(): Promise<Person> {
  const o = await svc.account(`outside${++n}`);
  await o.register();
  return o;
}

describe("inbox", () => {
  it("serves items in increasing seq order, pages with after and limit, and forgets acknowledged items", async () => {
    const { a, b, chatId } = await pair();
    const sent: string[] = [];
    for (let i = 0; i < 7; i++) sent.push((await a.send(chatId)).messageId);
    const all = await b.inbox(1);
    expect(all.map((i) => i.seq)).toEqual([2, 3, 4, 5, 6, 7, 8]);
    expect(all.map((i) => i.messageId)).toEqual(sent);

    const page = await b.ok("GET", "/v1/messages/inbox?after=3&limit=2");
    expect(page.items.map((i: any) => i.seq)).toEqual([4, 5]);

    await b.ok("POST", "/v1/messages/inbox/ack", { body: { upTo: 5 } });
    expect((await b.inbox(0)).map((i) => i.seq)).toEqual([6, 7, 8]);
    // acknowledging again is harmless and gives nothing back
    await b.ok("POST", "/v1/messages/inbox/ack", { body: { upTo: 5 } });
    expect((await b.inbox(0)).map((i) => i.seq)).toEqual([6, 7, 8]);
    const ahead = await b.call("POST", "/v1/messages/inbox/ack", { body: { upTo: 9 } });
    expect([ahead.status, ahead.json.error.code]).toEqual([400, "ack_ahead"]);

    // numbering continues after acknowledgements, never reusing a seq
    await a.send(chatId);
    expect((await b.inbox(0)).map((i) => i.seq)).toEqual([6, 7, 8, 9]);
  });

  it.each([
    ["after=-1", 400],
    ["limit=0", 400],
    ["limit=501", 400],
    ["after=abc", 400],
  ])("refuses the query %s", async (query, status) => {
    const { b } = await pair();
    const answer = await b.call("GET", `/v1/messages/inbox?${query}`);
    expect([answer.status, answer.json.error.code]).toEqual([status, "invalid_query"]);
  });

  it("each device reads only its own inbox", async () => {
    const { a, b, chatId } = await pair();
    await a.send(chatId);
    const bLaptop = await b.otherSession();
    await bLaptop.register();
    expect(await bLaptop.inbox()).toEqual([]);
    expect(await b.inbox(1)).toHaveLength(1);
  });
});

describe("revoke and clear", () => {
  it("revokes only with the right delete token and tells the other devices", async () => {
    const { a, b, chatId } = await pair();
    const { messageId, token } = await a.send(chatId);
    const wrong = await a.call("POST", "/v1/messages/revoke", { body: { chatId, messageId, deleteToken: b64(randomBytes(32)) } });
    expect([wrong.status, wrong.json.error.code]).toEqual([403, "wrong_delete_token"]);
    expect((await a.call("POST", "/v1/messages/revoke", { body: { chatId, messageId, deleteToken: b64(token) } })).status).toBe(204);
    const items = await b.inbox(1);
    expect(items.filter((i) => i.kind === "revoke")).toEqual([expect.objectContaining({ kind: "revoke", chatId, messageId })]);
    const again = await a.call("POST", "/v1/messages/revoke", { body: { chatId, messageId, deleteToken: b64(token) } });
    expect([again.status, again.json.error.code]).toEqual([404, "message_not_found"]);
  });

  it("clears for everyone with clear items to all other devices, or only for one's own devices", async () => {
    const { a, b, chatId } = await pair();
    const aPhone = await spare(a);
    await b.ok("POST", "/v1/messages/commit", {
      body: { chatId, epoch: 1, payload: "AAAA", addDevices: [aPhone.deviceId], welcomes: [{ deviceId: aPhone.deviceId, payload: "AAAA" }] },
    });
    await a.ok("POST", "/v1/messages/clear", { body: { chatId, forEveryone: false } });
    expect((await aPhone.inbox()).map((i) => i.kind)).toEqual(["welcome", "clear"]);
    expect(await b.inbox(1)).toEqual([]);

    await a.ok("POST", "/v1/messages/clear", { body: { chatId, forEveryone: true, removeChat: true } });
    expect((await b.inbox(1)).map((i) => i.kind)).toEqual(["clear"]);
    expect((await b.ok("GET", "/v1/chats")).chats).toEqual([]);
    // a new message brings the chat back
    await a.send(chatId);
    expect((await b.ok("GET", "/v1/chats")).chats.map((c: any) => c.id)).toEqual([chatId]);
  });
});
