import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomBytes } from "node:crypto";
import { TestService, b64, type Person } from "./harness.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

let n = 0;

/** A registered device with five ordinary key packages and a last-resort one. */
async function stocked(p: Person): Promise<string> {
  const deviceId = await p.register();
  await p.ok("POST", "/v1/devices/key-packages", { body: { keyPackages: Array.from({ length: 5 }, () => b64(randomBytes(60))), lastResort: b64(randomBytes(60)) } });
  return deviceId;
}

/** Someone with two stocked devices and a stranger who opened a direct chat to them by username. */
async function strangerAsks() {
  const owner = await svc.account(`owner${++n}`);
  const ownerLaptop = await owner.otherSession();
  const stranger = await svc.account(`stranger${n}`);
  await Promise.all([stocked(owner), stocked(ownerLaptop), stocked(stranger)]);
  const chat = await stranger.ok("POST", "/v1/chats/direct", { body: { userId: owner.userId } });
  const [request] = (await owner.ok("GET", "/v1/contacts/requests")).incoming;
  return { owner, ownerLaptop, stranger, chatId: chat.id as string, requestId: request.id as string };
}

const deviceIds = async (viewer: Person, of: Person) => ((await viewer.ok("GET", `/v1/devices/of/${of.userId}`)).devices as { deviceId: string }[]).map((d) => d.deviceId).sort();
const claimedIds = async (claimer: Person, of: Person) => ((await claimer.ok("POST", "/v1/devices/claim", { body: { userId: of.userId } })).devices as { deviceId: string }[]).map((d) => d.deviceId).sort();
const presence = async (viewer: Person, of: Person) => (await viewer.ok("POST", "/v1/presence/query", { body: { userIds: [of.userId] } })).statuses[of.userId];
const left = async (p: Person) => (await p.ok("GET", "/v1/devices/key-packages/count")).remaining;

describe("a stranger's contact request", () => {
  it("reaches only what adding the person's devices once needs until it is accepted", async () => {
    const { owner, ownerLaptop, stranger, chatId, requestId } = await strangerAsks();
    const online = await svc.socket(owner.accessToken);
    expect(await presence(stranger, owner)).toBe("hidden");

    // each device once: the list names them, one claim hands out one package each, later claims nothing
    expect(await deviceIds(stranger, owner)).toEqual([owner.deviceId, ownerLaptop.deviceId].sort());
    expect(await claimedIds(stranger, owner)).toEqual([owner.deviceId, ownerLaptop.deviceId].sort());
    for (let i = 0; i < 3; i++) expect(await claimedIds(stranger, owner)).toEqual([]);
    expect([await left(owner), await left(ownerLaptop)]).toEqual([4, 4]);

    // the stranger added one of them; the other, claimed and not added, drops out of the list
    await stranger.ok("POST", "/v1/messages/commit", {
      body: { chatId, epoch: 0, payload: "AAAA", addDevices: [owner.deviceId], welcomes: [{ deviceId: owner.deviceId, payload: "AAAA" }] },
    });
    expect(await deviceIds(stranger, owner)).toEqual([owner.deviceId]);
    // a device the person registers later can be added once too
    const ownerPhone = await owner.otherSession();
    await stocked(ownerPhone);
    expect(await deviceIds(stranger, owner)).toEqual([owner.deviceId, ownerPhone.deviceId].sort());
    expect(await claimedIds(stranger, owner)).toEqual([ownerPhone.deviceId]);
    expect(await claimedIds(stranger, owner)).toEqual([]);

    // the person asked reaches everything of the one who asked
    expect(await deviceIds(owner, stranger)).toEqual([stranger.deviceId]);
    expect(await claimedIds(owner, stranger)).toEqual([stranger.deviceId]);

    await owner.ok("POST", `/v1/contacts/requests/${requestId}/accept`);
    expect(await presence(stranger, owner)).toBe("online");
    expect(await deviceIds(stranger, owner)).toEqual([owner.deviceId, ownerLaptop.deviceId, ownerPhone.deviceId].sort());
    expect(await claimedIds(stranger, owner)).toEqual([owner.deviceId, ownerLaptop.deviceId, ownerPhone.deviceId].sort());
    online.close();
  });

  it("once declined, leaves the stranger no presence, devices, packages or messages, and cannot be made again", async () => {
    const { owner, ownerLaptop, stranger, chatId, requestId } = await strangerAsks();
    const online = await svc.socket(owner.accessToken);
    await owner.ok("POST", `/v1/contacts/requests/${requestId}/decline`);
    await owner.ok("PUT", `/v1/chats/${chatId}/prefs`, { body: { hidden: true } });
    expect(await presence(stranger, owner)).toBe("hidden");
    for (const [method, path, body] of [
      ["GET", `/v1/devices/of/${owner.userId}`, undefined],
      ["POST", "/v1/devices/claim", { userId: owner.userId }],
    ] as const) {
      const answer = await stranger.call(method, path, { body });
      expect([answer.status, answer.json.error.code], path).toEqual([404, "user_not_found"]);
    }
    expect(await left(owner)).toBe(5);
    const sent = await stranger.send(chatId);
    expect([sent.answer.status, sent.answer.json.error.code]).toEqual([403, "request_declined"]);

    // opening the chat again brings no new request, and the chat stays out of the person's list
    await stranger.ok("POST", "/v1/chats/direct", { body: { userId: owner.userId } });
    expect((await owner.ok("GET", "/v1/contacts/requests")).incoming).toEqual([]);
    expect((await owner.ok("GET", "/v1/chats")).chats).toEqual([]);

    // the person may still write first, which asks the stranger in turn
    await owner.ok("POST", "/v1/chats/direct", { body: { userId: stranger.userId } });
    expect((await stranger.ok("GET", "/v1/contacts/requests")).incoming).toEqual([expect.objectContaining({ user: expect.objectContaining({ id: owner.userId }) })]);
    expect(await deviceIds(stranger, owner)).toEqual([owner.deviceId, ownerLaptop.deviceId].sort());
    online.close();
  });
});

describe("key-package claims", () => {
  it("are limited per claimer and owner, connected or not, but not for one's own devices", async () => {
    const owner = await svc.account(`claimed${++n}`);
    const friend = await svc.account(`claimer${n}`);
    const other = await svc.account(`claimer${n}b`);
    await Promise.all([stocked(owner), stocked(friend), stocked(other)]);
    for (const p of [friend, other]) {
      await svc.ok("POST", "/v1/dev/connections", { body: { userIds: [p.userId, owner.userId] } });
      await p.ok("POST", "/v1/chats/direct", { body: { userId: owner.userId } });
    }
    for (let i = 0; i < 10; i++) expect(await claimedIds(friend, owner)).toEqual([owner.deviceId]);
    const refused = await friend.call("POST", "/v1/devices/claim", { body: { userId: owner.userId } });
    expect([refused.status, refused.json.error.code]).toEqual([429, "too_many_claims"]);
    expect(Number(refused.headers["retry-after"])).toBeGreaterThanOrEqual(1);
    expect(await claimedIds(other, owner)).toEqual([owner.deviceId]);
    for (let i = 0; i < 12; i++) expect(await claimedIds(owner, owner)).toEqual([owner.deviceId]);
  });

  it("count only those that hand out a package", async () => {
    const owner = await svc.account(`claimed${++n}`);
    const friend = await svc.account(`claimer${n}`);
    await Promise.all([owner.register(), stocked(friend)]);
    await svc.ok("POST", "/v1/dev/connections", { body: { userIds: [friend.userId, owner.userId] } });
    await friend.ok("POST", "/v1/chats/direct", { body: { userId: owner.userId } });
    // the owner's device has no packages yet
    for (let i = 0; i < 12; i++) expect(await claimedIds(friend, owner)).toEqual([]);
    await owner.ok("POST", "/v1/devices/key-packages", { body: { keyPackages: [b64(randomBytes(60))], lastResort: b64(randomBytes(60)) } });
    for (let i = 0; i < 10; i++) expect(await claimedIds(friend, owner)).toEqual([owner.deviceId]);
    const refused = await friend.call("POST", "/v1/devices/claim", { body: { userId: owner.userId } });
    expect([refused.status, refused.json.error.code]).toEqual([429, "too_many_claims"]);
  });
});
