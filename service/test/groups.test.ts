import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { TestService, b64, type Person } from "./harness.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

let n = 0;
const pair = () => svc.pair(`groupa${++n}`, `groupb${n}`);

const commit = (p: Person, chatId: string, epoch: number, extra: Record<string, unknown> = {}) =>
  p.call("POST", "/v1/messages/commit", { body: { chatId, epoch, payload: b64(Buffer.from(`commit ${epoch}`)), ...extra } });

describe("commits", () => {
  it("adds devices: epoch + 1, the welcome to the added device, the commit to the others", async () => {
    const { a, b, chatId } = await pair();
    const bPhone = await b.otherSession();
    await bPhone.register();
    const answer = await commit(a, chatId, 1, { addDevices: [bPhone.deviceId], welcomes: [{ deviceId: bPhone.deviceId, payload: b64(Buffer.from("welcome")) }] });
    expect(answer.status).toBe(204);

    const chat = await a.ok("GET", `/v1/chats/${chatId}`);
    expect(chat.epoch).toBe(2);
    expect(chat.devices.map((d: any) => d.deviceId).sort()).toEqual([a.deviceId, b.deviceId, bPhone.deviceId].sort());
    const phoneItems = await bPhone.inbox();
    expect(phoneItems).toEqual([{ seq: 1, device: bPhone.deviceId, kind: "welcome", chatId, payload: b64(Buffer.from("welcome")) }]);
    const bItems = await b.inbox();
    // b got the welcome from directChat and now the commit
    expect(bItems.map((i) => [i.seq, i.kind])).toEqual([
      [1, "welcome"],
      [2, "commit"],
    ]);
    expect(bItems[1].payload).toBe(b64(Buffer.from("commit 1")));
    expect(await a.inbox()).toEqual([]);
  });

  it.each([
    ["an old epoch", (c: Ctx) => commit(c.a, c.chatId, 0), 409, "epoch_conflict"],
    ["a future epoch", (c: Ctx) => commit(c.a, c.chatId, 5), 409, "epoch_conflict"],
    ["a device outside the chat's group", (c: Ctx) => commit(c.aSpare, c.chatId, 1), 403, "not_chat_device"],
    ["a session without a device", (c: Ctx) => commit(c.aBare, c.chatId, 1), 403, "device_not_registered"],
    ["someone outside the chat", (c: Ctx) => commit(c.stranger, c.chatId, 1), 404, "chat_not_found"],
    ["a welcome for a device not added", (c: Ctx) => commit(c.a, c.chatId, 1, { addDevices: [], welcomes: [{ deviceId: c.aSpare.deviceId, payload: "AA" }] }), 400, "welcome_mismatch"],
    ["an added device without a welcome", (c: Ctx) => commit(c.a, c.chatId, 1, { addDevices: [c.aSpare.deviceId] }), 400, "welcome_mismatch"],
    [
      "adding a stranger's device",
      (c: Ctx) => commit(c.a, c.chatId, 1, { addDevices: [c.stranger.deviceId], welcomes: [{ deviceId: c.stranger.deviceId, payload: "AA" }] }),
      400,
      "unknown_device",
    ],
    ["adding a device already in the group", (c: Ctx) => commit(c.a, c.chatId, 1, { addDevices: [c.b.deviceId], welcomes: [{ deviceId: c.b.deviceId, payload: "AA" }] }), 400, "device_in_chat"],
    ["a payload that is not base64url", (c: Ctx) => commit(c.a, c.chatId, 1, { payload: "a b" }), 400, "invalid_body"],
  ])("refuses %s and changes nothing", async (_name, run, status, code) => {
    const ctx = await context();
    const answer = await run(ctx);
    expect([answer.status, answer.json.error.code]).toEqual([status, code]);
    const chat = await ctx.a.ok("GET", `/v1/chats/${ctx.chatId}`);
    expect(chat.epoch).toBe(1);
    expect(chat.devices).toHaveLength(2);
    expect((await ctx.b.inbox()).map((i) => i.kind)).toEqual(["welcome"]);
  });
});

interface Ctx {
  a: Person;
  b: Person;
  aSpare: Person;
  aBare: Person;
  stranger: Person;
  chatId: string;
}

async function context(): Promise<Ctx> {
  const { a, b, chatId } = await pair();
  const aSpare = await a.otherSession();
  await aSpare.register();
  const aBare = await a.otherSession();
  const stranger = await svc.account(`stranger${n}`);
  await stranger.register();
  return { a, b, aSpare, aBare, stranger, chatId };
}

describe("external joins", () => {
  it("serves group information for the current epoch and lets a missing device join at it", async () => {
    const { a, b, chatId } = await pair();
    const newcomer = await a.otherSession();
    await newcomer.register();

    const none = await newcomer.call("GET", `/v1/messages/group-info?chatId=${chatId}`);
    expect([none.status, none.json.error.code]).toEqual([404, "no_join_info"]);
    const stale = await a.call("POST", "/v1/messages/group-info", { body: { chatId, epoch: 0, groupInfo: "AAAA" } });
    expect([stale.status, stale.json.error.code]).toEqual([409, "epoch_conflict"]);
    const notMember = await newcomer.call("POST", "/v1/messages/group-info", { body: { chatId, epoch: 1, groupInfo: "AAAA" } });
    expect([notMember.status, notMember.json.error.code]).toEqual([403, "not_chat_device"]);

    await a.ok("POST", "/v1/messages/group-info", { body: { chatId, epoch: 1, groupInfo: b64(Buffer.from("group info")) } });
    expect((await b.ok("GET", `/v1/chats/${chatId}`)).joinInfo).toBe(true);
    expect(await newcomer.ok("GET", `/v1/messages/group-info?chatId=${chatId}`)).toEqual({ groupInfo: b64(Buffer.from("group info")), epoch: 1 });

    const late = await newcomer.call("POST", "/v1/messages/join", { body: { chatId, epoch: 0, payload: "AAAA" } });
    expect([late.status, late.json.error.code]).toEqual([409, "epoch_conflict"]);
    await newcomer.ok("POST", "/v1/messages/join", { body: { chatId, epoch: 1, payload: b64(Buffer.from("external commit")) } });

    const chat = await a.ok("GET", `/v1/chats/${chatId}`);
    expect(chat).toMatchObject({ epoch: 2, joinInfo: false });
    expect(chat.devices.map((d: any) => d.deviceId)).toContain(newcomer.deviceId);
    for (const member of [a, b]) {
      const items = await member.inbox();
      expect(items.at(-1)).toMatchObject({ kind: "commit", chatId, payload: b64(Buffer.from("external commit")) });
    }
    expect(await newcomer.inbox()).toEqual([]);
  });

  it("a stranger can neither read join information nor join", async () => {
    const { chatId } = await pair();
    const stranger = await svc.account(`joiner${n}`);
    await stranger.register();
    expect((await stranger.call("GET", `/v1/messages/group-info?chatId=${chatId}`)).status).toBe(404);
    expect((await stranger.call("POST", "/v1/messages/join", { body: { chatId, epoch: 1, payload: "AAAA" } })).status).toBe(404);
    expect((await stranger.call("GET", "/v1/messages/group-info?chatId=not-a-uuid")).json.error.code).toBe("invalid_query");
  });
});

describe("refounding", () => {
  it("is allowed only when no other device is in the group, and resets the epoch", async () => {
    const { a, chatId } = await pair();
    const refused = await a.call("POST", `/v1/chats/${chatId}/refound`);
    expect([refused.status, refused.json.error.code]).toEqual([409, "chat_has_devices"]);

    const c = await svc.account(`lonely${n}`);
    const cPhone = await c.otherSession();
    const chat = await c.ok("POST", "/v1/chats/direct", { body: { userId: a.userId } });
    expect(chat.devices).toEqual([]);
    await cPhone.register();
    await cPhone.ok("POST", `/v1/chats/${chat.id}/refound`);
    expect(await cPhone.ok("GET", `/v1/chats/${chat.id}`)).toMatchObject({ epoch: 0, devices: [{ deviceId: cPhone.deviceId, userId: c.userId }] });
  });
});
