import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomBytes } from "node:crypto";
import { Secret, TOTP } from "otpauth";
import { TestService, b64, directChat, type Person } from "./harness.ts";
import { sweep } from "../src/expiry.ts";
import { logIn, mailedCode, newcomer, signUp } from "./signin-kit.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
  await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000, powDifficulty: 4 } });
});
afterAll(() => svc.stop());

const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];
const DAY = 86_400_000;

async function account(label: string): Promise<{ p: Person; email: string; username: string }> {
  const { email, username } = newcomer(label);
  return { p: await signUp(svc, email, username), email, username };
}

async function reauthToken(p: Person, email: string): Promise<string> {
  const { flowId } = await p.ok("POST", "/v1/auth/reauth/email/start", { body: { email } });
  return (await p.ok("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code: await mailedCode(svc, email) } })).reauthToken;
}

const refresh = (p: Person) => svc.call("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: p.refreshToken } });
const sealedBlob = () => b64(randomBytes(64));

/** An account that has used everything the service keeps for it, chatting with `peer`. */
async function busyAccount(peer: Person) {
  const { p, email, username } = await account("leaving");
  await p.register();
  await svc.ok("POST", "/v1/dev/connections", { body: { userIds: [p.userId, peer.userId] } });
  const chatId = await directChat(p, peer);
  const sent = await p.send(chatId);
  const self = await p.ok("POST", "/v1/chats/self");
  await p.send(self.id);
  await p.ok("POST", "/v1/archive", { body: { entries: [{ chatId, messageId: sent.messageId, blob: sealedBlob() }] } });
  await p.ok("PUT", "/v1/profiles/me/segments/name", { body: { blob: sealedBlob() } });
  await p.ok("POST", "/v1/profiles/me/photos", { body: { blob: sealedBlob() } });
  const upload = await p.ok("POST", "/v1/files", { body: { chatId, size: 100, chunkSize: 4_194_304 } });
  const second = (await logIn(svc, email)).person;
  const setup = await p.ok("POST", "/v1/totp/setup");
  await p.ok("POST", "/v1/totp/enable", { body: { flowId: setup.flowId, code: TOTP.generate({ secret: Secret.fromBase32(setup.secret) }) } });
  const persona = await p.ok("POST", "/v1/anonymous", { body: { username: (await peer.ok("GET", "/v1/accounts/me")).username } });
  await second.ok("POST", "/v1/sessions/key-request", { body: { publicKey: b64(randomBytes(32)), commit: b64(randomBytes(32)) } });
  // someone else's anonymous profile written to this account
  const stranger = await account("stranger");
  const theirs = await stranger.p.ok("POST", "/v1/anonymous", { body: { username } });
  return { p, email, username, second, chatId, selfChatId: self.id as string, fileId: upload.fileId as string, persona, stranger: stranger.p, theirs, sent };
}

describe("account deletion", () => {
  it("removes the account's data, ends its sessions and frees its name and address; what others keep stays theirs", async () => {
    const peer = (await account("peer")).p;
    await peer.register();
    const gone = await busyAccount(peer);
    const socket = await svc.socket(gone.second.accessToken);
    const closed = new Promise((done) => socket.ws.once("close", done));
    const app = svc.running.app;

    expect((await gone.p.call("POST", "/v1/accounts/me/delete", { body: { reauthToken: await reauthToken(gone.p, gone.email) } })).status).toBe(204);
    await closed;
    for (const s of [gone.p, gone.second]) {
      expect((await s.call("GET", "/v1/accounts/me")).status).toBe(401);
      expect((await refresh(s)).status).toBe(401);
    }

    // nothing of it is left to find
    expect(failure(await peer.call("GET", `/v1/users/${gone.p.userId}`))).toEqual([404, "user_not_found"]);
    expect(failure(await peer.call("GET", `/v1/profiles/${gone.p.userId}`))).toEqual([404, "user_not_found"]);
    expect(failure(await peer.call("POST", "/v1/users/resolve", { body: { username: gone.username } }))).toEqual([404, "user_not_found"]);
    expect(failure(await peer.call("GET", `/v1/devices/of/${gone.p.userId}`))).toEqual([404, "user_not_found"]);
    expect(app.devices.ofUser(gone.p.userId)).toEqual([]);
    expect(app.files.get(gone.fileId)).toBeUndefined();
    expect(app.files.usage(gone.p.userId)).toEqual({ files: 0, bytes: 0 });
    expect(app.archive.page(gone.p.userId, gone.chatId, Number.MAX_SAFE_INTEGER, 10)).toEqual([]);
    expect(app.profiles.segments(gone.p.userId)).toEqual([]);
    expect(app.profiles.photos(gone.p.userId)).toEqual([]);
    expect(app.seals.recovery(gone.p.userId)).toBeNull();
    expect(app.authenticators.of(gone.p.userId)).toBeUndefined();
    expect(app.securityEvents.since(gone.p.userId, 0, 10)).toEqual([]);
    expect(app.keyRequests.of(gone.second.sessionId)).toBeUndefined();
    expect(app.sessions.records.liveOf(gone.p.userId)).toEqual([]);
    expect(app.chats.record(gone.selfChatId, gone.p.userId)).toBeUndefined();
    expect(app.messages.exists(gone.selfChatId, gone.sent.messageId)).toBe(false);
    expect(app.users.public(gone.persona.id)).toBeUndefined();
    expect(app.contacts.connected(peer.userId, gone.p.userId)).toBe(false);

    // the peer keeps its chat, now without the account, and what it received
    const chat = await peer.ok("GET", `/v1/chats/${gone.chatId}`);
    expect(chat.members.map((m: any) => m.id)).toEqual([peer.userId]);
    expect(chat.devices.map((d: any) => d.deviceId)).toEqual([peer.deviceId]);
    expect((await peer.inbox()).map((i) => i.messageId)).toContain(gone.sent.messageId);
    expect((await gone.stranger.ok("GET", "/v1/anonymous")).profiles).toEqual([expect.objectContaining({ id: gone.theirs.id, targetUsername: "" })]);

    // the name and the address make a new account
    const again = await signUp(svc, gone.email.toUpperCase(), gone.username);
    expect(again.userId).not.toBe(gone.p.userId);
  });

  it("takes a fresh reauth token, from a confirmed device, and a refusal deletes nothing", async () => {
    const { p, email } = await account("staying");
    expect(failure(await p.call("POST", "/v1/accounts/me/delete", { body: { reauthToken: "made-up" } }))).toEqual([403, "reauth_required"]);
    expect(failure(await p.call("POST", "/v1/accounts/me/delete", { body: {} }))).toEqual([400, "invalid_body"]);
    expect(failure(await p.call("POST", "/v1/accounts/me/delete", { body: "{" }))).toEqual([400, "bad_json"]);
    const unconfirmed = (await logIn(svc, email)).person;
    const theirs = await reauthToken(unconfirmed, email);
    expect(failure(await unconfirmed.call("POST", "/v1/accounts/me/delete", { body: { reauthToken: theirs } }))).toEqual([403, "not_confirmed"]);
    // another session's token is no good either
    expect(failure(await p.call("POST", "/v1/accounts/me/delete", { body: { reauthToken: theirs } }))).toEqual([403, "reauth_required"]);
    expect((await p.ok("GET", "/v1/accounts/me")).id).toBe(p.userId);
    expect((await refresh(unconfirmed)).status).toBe(200);
  });
});

describe("if you’re away", () => {
  it.each([1, 3, 6, 12])("keeps %i months", async (months) => {
    const { p } = await account(`away${months}`);
    expect((await p.ok("GET", "/v1/accounts/me")).inactiveDeleteMonths).toBe(6);
    expect((await p.call("PUT", "/v1/accounts/me/inactivity", { body: { months } })).status).toBe(204);
    expect((await p.ok("GET", "/v1/accounts/me")).inactiveDeleteMonths).toBe(months);
  });

  it.each([[0], [2], [24], ["6"], [6.5]])("refuses %j months", async (months) => {
    const { p } = await account("awkward");
    expect(failure(await p.call("PUT", "/v1/accounts/me/inactivity", { body: { months } }))).toEqual([400, "invalid_body"]);
    expect((await p.ok("GET", "/v1/accounts/me")).inactiveDeleteMonths).toBe(6);
  });

  it("an unconfirmed device cannot change it", async () => {
    const { email } = await account("newhere");
    const unconfirmed = (await logIn(svc, email)).person;
    expect(failure(await unconfirmed.call("PUT", "/v1/accounts/me/inactivity", { body: { months: 1 } }))).toEqual([403, "not_confirmed"]);
  });

  it("the sweep deletes an account away for longer than its owner chose, and no other", async () => {
    const brief = await account("briefly");
    await brief.p.ok("PUT", "/v1/accounts/me/inactivity", { body: { months: 1 } });
    const usual = await account("usually");
    sweep(svc.running.app, Date.now() + 27 * DAY);
    expect((await refresh(brief.p)).status).toBe(200);
    sweep(svc.running.app, Date.now() + 32 * DAY);
    expect(failure(await refresh(brief.p))).toEqual([401, "signed_out"]);
    expect(svc.running.app.users.isAccount(brief.p.userId)).toBe(false);
    expect(svc.running.app.users.byEmail(brief.email)).toBeUndefined();
    expect((await refresh(usual.p)).status).toBe(200);
  });
});
