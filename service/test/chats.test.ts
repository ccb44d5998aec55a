import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { TestService } from "./harness.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

describe("direct and self chats", () => {
  it("opening a direct chat to a stranger makes a contact request for them", async () => {
    const a = await svc.account("opener");
    const b = await svc.account("recipient");
    await a.register();
    const chat = await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
    expect(chat).toMatchObject({
      kind: "direct",
      epoch: 0,
      autoDeleteSeconds: 0,
      pinned: false,
      archived: false,
      markedUnread: false,
      mutedUntil: null,
      joinInfo: false,
      devices: [{ deviceId: a.deviceId, userId: a.userId }],
      members: [
        { id: a.userId, username: "opener", badges: [] },
        { id: b.userId, username: "recipient", badges: [] },
      ],
    });
    // the same pair gets the same chat, from either side
    expect((await b.ok("POST", "/v1/chats/direct", { body: { userId: a.userId } })).id).toBe(chat.id);

    expect((await a.ok("GET", `/v1/users/${b.userId}`)).relationship).toBe("request_sent");
    expect((await b.ok("GET", `/v1/users/${a.userId}`)).relationship).toBe("request_received");
    const requests = await b.ok("GET", "/v1/contacts/requests");
    expect(requests.outgoing).toEqual([]);
    expect(requests.incoming).toEqual([expect.objectContaining({ user: expect.objectContaining({ id: a.userId }) })]);

    await b.ok("POST", `/v1/contacts/requests/${requests.incoming[0].id}/accept`);
    expect((await a.ok("GET", `/v1/users/${b.userId}`)).relationship).toBe("connected");
    expect((await b.ok("GET", "/v1/contacts/requests")).incoming).toEqual([]);
  });

  it("the development control connects two accounts outright", async () => {
    const a = await svc.account("linkeda");
    const b = await svc.account("linkedb");
    await svc.ok("POST", "/v1/dev/connections", { body: { userIds: [a.userId, b.userId] } });
    expect((await a.ok("GET", `/v1/users/${b.userId}`)).relationship).toBe("connected");
    await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
    expect((await b.ok("GET", "/v1/contacts/requests")).incoming).toEqual([]);
  });

  it("only the recipient answers a request", async () => {
    const a = await svc.account("asker");
    const b = await svc.account("asked");
    await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
    const { incoming } = await b.ok("GET", "/v1/contacts/requests");
    const byAsker = await a.call("POST", `/v1/contacts/requests/${incoming[0].id}/accept`);
    expect(byAsker.status).toBe(404);
    await b.ok("POST", `/v1/contacts/requests/${incoming[0].id}/decline`);
    expect((await a.ok("GET", `/v1/users/${b.userId}`)).relationship).toBe("none");
  });

  it("a chat is visible to its members only", async () => {
    const a = await svc.account("member1");
    const b = await svc.account("member2");
    const c = await svc.account("outsider");
    const chat = await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
    for (const [method, path, body] of [
      ["GET", `/v1/chats/${chat.id}`, undefined],
      ["PUT", `/v1/chats/${chat.id}/prefs`, { pinned: true }],
      ["PUT", `/v1/chats/${chat.id}/settings`, { autoDeleteSeconds: 3600 }],
      ["POST", `/v1/chats/${chat.id}/refound`, undefined],
    ] as const) {
      const answer = await c.call(method, path, { body });
      expect([answer.status, answer.json.error.code], `${method} ${path}`).toEqual([404, "chat_not_found"]);
    }
    expect((await c.ok("GET", "/v1/chats")).chats).toEqual([]);
    expect((await b.ok("GET", "/v1/chats")).chats.map((x: any) => x.id)).toEqual([chat.id]);
  });

  it("the self chat is one per identity", async () => {
    const a = await svc.account("selfish");
    await a.register();
    const first = await a.ok("POST", "/v1/chats/self");
    const second = await a.ok("POST", "/v1/chats/self");
    expect(second.id).toBe(first.id);
    expect(first).toMatchObject({ kind: "self", members: [{ id: a.userId }], devices: [{ deviceId: a.deviceId }] });
  });

  it("keeps preferences per member and validates them", async () => {
    const a = await svc.account("prefsa");
    const b = await svc.account("prefsb");
    const chat = await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
    const set = await a.ok("PUT", `/v1/chats/${chat.id}/prefs`, { body: { pinned: true, mutedUntil: "9999-12-31T00:00:00Z" } });
    expect(set).toMatchObject({ pinned: true, mutedUntil: "9999-12-31T00:00:00.000Z" });
    expect(await b.ok("GET", `/v1/chats/${chat.id}`)).toMatchObject({ pinned: false, mutedUntil: null });
    await a.ok("PUT", `/v1/chats/${chat.id}/prefs`, { body: { hidden: true } });
    expect((await a.ok("GET", "/v1/chats")).chats).toEqual([]);

    for (const body of [{ pinned: "yes" }, { mutedUntil: "tomorrow" }]) {
      const answer = await a.call("PUT", `/v1/chats/${chat.id}/prefs`, { body });
      expect([answer.status, answer.json.error.code]).toEqual([400, "invalid_body"]);
    }
    for (const autoDeleteSeconds of [-1, 1800, 1.5, 40_000_000]) {
      expect((await a.call("PUT", `/v1/chats/${chat.id}/settings`, { body: { autoDeleteSeconds } })).status).toBe(400);
    }
    const changed = await b.ok("PUT", `/v1/chats/${chat.id}/settings`, { body: { autoDeleteSeconds: 86400 } });
    expect(changed.autoDeleteSeconds).toBe(86400);
    expect((await a.ok("GET", `/v1/chats/${chat.id}`)).autoDeleteSeconds).toBe(86400);
  });
});

describe("users", () => {
  it("refuses a username that is taken, in any case", async () => {
    await svc.account("Taken_Name");
    const again = await svc.call("POST", "/v1/dev/accounts", { body: { username: "taken_name" } });
    expect([again.status, again.json.error.code]).toEqual([409, "username_taken"]);
  });

  it("resolves and searches usernames, and says no for unknown ones", async () => {
    const a = await svc.account("searcher");
    const b = await svc.account("findme_1");
    expect(await a.ok("POST", "/v1/users/resolve", { body: { username: "@FindMe_1" } })).toEqual({ id: b.userId, username: "findme_1", badges: [] });
    const missing = await a.call("POST", "/v1/users/resolve", { body: { username: "nobodyhere" } });
    expect([missing.status, missing.json.error.code]).toEqual([404, "user_not_found"]);
    expect((await a.ok("POST", "/v1/users/search", { body: { query: "findm" } })).results).toEqual([{ id: b.userId, username: "findme_1", badges: [] }]);
    // LIKE wildcards are plain characters in a query
    expect((await a.ok("POST", "/v1/users/search", { body: { query: "%" } })).results).toEqual([]);
  });

  it("shows presence only to connected people", async () => {
    const a = await svc.account("presencea");
    const b = await svc.account("presenceb");
    const c = await svc.account("presencec");
    await svc.ok("POST", "/v1/dev/connections", { body: { userIds: [a.userId, b.userId] } });
    await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
    const rt = await svc.socket(b.accessToken);
    const { statuses } = await a.ok("POST", "/v1/presence/query", { body: { userIds: [b.userId, c.userId, "junk"] } });
    expect(statuses).toEqual({ [b.userId]: "online", [c.userId]: "hidden", junk: "hidden" });
    // an anonymous profile of b's shows nothing of b, online as b is
    const persona = await b.ok("POST", "/v1/anonymous", { body: { username: "presencea" } });
    await b.ok("POST", "/v1/chats/direct", { body: { userId: a.userId }, persona: persona.id });
    expect((await a.ok("POST", "/v1/presence/query", { body: { userIds: [persona.id] } })).statuses).toEqual({ [persona.id]: "hidden" });
    rt.close();
    const tooMany = await a.call("POST", "/v1/presence/query", { body: { userIds: Array.from({ length: 101 }, () => b.userId) } });
    expect(tooMany.status).toBe(400);
  });

  it("keeps privacy settings with defaults and refuses unknown values", async () => {
    const a = await svc.account("private2");
    expect(await a.ok("GET", "/v1/privacy?v=2")).toEqual({
      readReceipts: true,
      typingIndicators: true,
      forwards: "everyone",
      photo: "connections",
      bio: "connections",
      notificationPreview: "hidden",
    });
    await a.ok("PUT", "/v1/privacy", { body: { readReceipts: false, forwards: "nobody" } });
    expect(await a.ok("GET", "/v1/privacy?v=2")).toMatchObject({ readReceipts: false, forwards: "nobody", typingIndicators: true });
    expect((await a.call("PUT", "/v1/privacy", { body: { forwards: "friends" } })).status).toBe(400);
  });

  it("takes the notification previews the client shows, and reads the older name of the sender-only one as sender", async () => {
    const a = await svc.account("previewer");
    for (const preview of ["sender", "full", "hidden"]) {
      expect((await a.ok("PUT", "/v1/privacy", { body: { notificationPreview: preview } })).notificationPreview).toBe(preview);
    }
    const refused = await a.call("PUT", "/v1/privacy", { body: { notificationPreview: "name" } });
    expect([refused.status, refused.json.error.code]).toEqual([400, "invalid_body"]);
    svc.running.app.users.setPrivacy(a.userId, { notificationPreview: "name" });
    expect((await a.ok("GET", "/v1/privacy")).notificationPreview).toBe("sender");
  });
});

describe("anonymous profiles", () => {
  it("makes a persona that writes only to its target, selected by X-Persona", async () => {
    const a = await svc.account("shyperson");
    const target = await svc.account("crush");
    const other = await svc.account("bystander");
    const persona = await a.ok("POST", "/v1/anonymous", { body: { username: "crush" } });
    expect(persona).toMatchObject({ id: expect.any(String), name: expect.any(String), targetId: target.userId, targetUsername: "crush" });
    expect((await a.ok("GET", "/v1/anonymous")).profiles).toEqual([persona]);

    await a.register(persona.id);
    const chat = await a.ok("POST", "/v1/chats/direct", { body: { userId: target.userId }, persona: persona.id });
    expect(chat.members.map((m: any) => m.id)).toEqual([persona.id, target.userId]);
    // the account itself is not in the persona's chat
    expect((await a.ok("GET", "/v1/chats")).chats).toEqual([]);
    expect((await a.ok("GET", "/v1/chats", { persona: persona.id })).chats.map((c: any) => c.id)).toEqual([chat.id]);
    expect((await target.ok("GET", "/v1/contacts/requests")).incoming[0].user.id).toBe(persona.id);

    const elsewhere = await a.call("POST", "/v1/chats/direct", { body: { userId: other.userId }, persona: persona.id });
    expect([elsewhere.status, elsewhere.json.error.code]).toEqual([403, "persona_target"]);
    const foreign = await other.call("GET", "/v1/chats", { persona: persona.id });
    expect([foreign.status, foreign.json.error.code]).toEqual([403, "unknown_persona"]);
  });
});
