import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { TestService, directChat } from "./harness.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

describe("bearer tokens", () => {
  it.each([
    ["no header", undefined, "unauthorized"],
    ["a malformed header", "Basic abc", "unauthorized"],
    ["an unknown token", "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "unauthorized"],
  ])("refuses %s with 401", async (_name, header, code) => {
    const answer = await svc.call("GET", "/v1/accounts/me", { headers: header ? { Authorization: header } : {} });
    expect(answer.status).toBe(401);
    expect(answer.json).toEqual({ error: { code, message: expect.any(String) } });
  });

  it("refuses an expired access token, and a refresh repairs it", async () => {
    const p = await svc.account("expiring");
    expect((await p.call("GET", "/v1/accounts/me")).status).toBe(200);
    await svc.ok("POST", `/v1/dev/sessions/${p.sessionId}/expire-access`);
    const stale = await p.call("GET", "/v1/accounts/me");
    expect([stale.status, stale.json.error.code]).toEqual([401, "token_expired"]);
    const fresh = await svc.ok("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: p.refreshToken } });
    const me = await svc.ok("GET", "/v1/accounts/me", { token: fresh.accessToken });
    expect(me).toMatchObject({ id: p.userId, username: "expiring" });
  });

  it("every path outside the development controls and the update feed wants a token", async () => {
    for (const [method, path] of [
      ["GET", "/v1/chats"],
      ["POST", "/v1/messages/send"],
      ["GET", "/v1/messages/inbox"],
      ["GET", "/v1/files/usage"],
      ["POST", "/v1/devices/claim"],
      ["GET", "/v1/archive"],
    ] as const) {
      expect((await svc.call(method, path, { body: {} })).status, `${method} ${path}`).toBe(401);
    }
  });
});

describe("refresh rotation", () => {
  it("hands out a new pair each time and ends the session when an old refresh token comes back", async () => {
    const p = await svc.account("rotator");
    const first = await svc.ok("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: p.refreshToken } });
    expect(first.refreshToken).not.toBe(p.refreshToken);
    const second = await svc.ok("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: first.refreshToken } });
    expect((await svc.call("GET", "/v1/accounts/me", { token: second.accessToken })).status).toBe(200);

    const reused = await svc.call("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: p.refreshToken } });
    expect([reused.status, reused.json.error.code]).toEqual([401, "session_ended"]);
    // the reuse ended the session for the current holder as well
    const after = await svc.call("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: second.refreshToken } });
    expect([after.status, after.json.error.code]).toEqual([401, "session_ended"]);
    expect((await svc.call("GET", "/v1/accounts/me", { token: second.accessToken })).status).toBe(401);
  });

  describe("when an answer is lost on the way", () => {
    afterEach(() => svc.ok("DELETE", "/v1/dev/faults"));

    const refresh = (refreshToken: string) => svc.call("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken } });
    const loseRefreshAnswers = () => svc.ok("PUT", "/v1/dev/faults", { body: { rules: [{ path: "^/v1/auth/refresh$", dropAfter: true }] } });

    it.each([
      ["a request with the new access token", async (pair: any) => expect((await svc.call("GET", "/v1/accounts/me", { token: pair.accessToken })).status).toBe(200)],
      ["a refresh with the new refresh token", async (pair: any) => expect((await refresh(pair.refreshToken)).status).toBe(200)],
    ])("the old refresh token stays good until %s, and then ends the session", async (_name, useNewPair) => {
      const p = await svc.account(`lossy${_name.length}`);
      await loseRefreshAnswers();
      // the service swapped the pair twice, but neither answer arrived
      await expect(refresh(p.refreshToken)).rejects.toThrow();
      await expect(refresh(p.refreshToken)).rejects.toThrow();
      await svc.ok("DELETE", "/v1/dev/faults");

      const again = await refresh(p.refreshToken);
      expect(again.status).toBe(200);
      await useNewPair(again.json);

      const copy = await refresh(p.refreshToken);
      expect([copy.status, copy.json.error.code]).toEqual([401, "session_ended"]);
      expect((await svc.call("GET", "/v1/accounts/me", { token: again.json.accessToken })).status).toBe(401);
    });

    it("an access token used from before the swap does not count as using the new pair", async () => {
      const p = await svc.account("oldaccess");
      await loseRefreshAnswers();
      await expect(refresh(p.refreshToken)).rejects.toThrow();
      await svc.ok("DELETE", "/v1/dev/faults");
      expect((await p.call("GET", "/v1/accounts/me")).status).toBe(200);
      const again = await refresh(p.refreshToken);
      expect(again.status).toBe(200);
      expect((await svc.call("GET", "/v1/accounts/me", { token: again.json.accessToken })).status).toBe(200);
    });

    it("a pair replaced before its first use is never honoured", async () => {
      const p = await svc.account("voided");
      const lost = await refresh(p.refreshToken);
      const retried = await refresh(p.refreshToken);
      expect([lost.status, retried.status]).toEqual([200, 200]);
      expect((await svc.call("GET", "/v1/accounts/me", { token: lost.json.accessToken })).status).toBe(401);
      const stale = await refresh(lost.json.refreshToken);
      expect([stale.status, stale.json.error.code]).toEqual([401, "session_ended"]);
    });
  });

  it.each([
    ["an unknown token", { transport: "bearer", refreshToken: "nope" }, 401, "signed_out"],
    ["another transport", { transport: "cookie", refreshToken: "x" }, 400, "invalid_body"],
    ["a missing token", { transport: "bearer" }, 400, "invalid_body"],
    ["a number for the token", { transport: "bearer", refreshToken: 5 }, 400, "invalid_body"],
  ])("answers %s", async (_name, body, status, code) => {
    const answer = await svc.call("POST", "/v1/auth/refresh", { body });
    expect([answer.status, answer.json.error.code]).toEqual([status, code]);
  });

  it("refuses a body that is not JSON", async () => {
    const answer = await svc.call("POST", "/v1/auth/refresh", { body: "{nope" });
    expect([answer.status, answer.json.error.code]).toEqual([400, "bad_json"]);
  });
});

describe("logout and sessions", () => {
  it("logout ends the session: refresh says session_ended, the token stops working", async () => {
    const p = await svc.account("leaver");
    expect((await p.call("POST", "/v1/auth/logout", { body: { reason: "user" } })).status).toBe(204);
    expect((await p.call("GET", "/v1/accounts/me")).status).toBe(401);
    const refresh = await svc.call("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: p.refreshToken } });
    expect([refresh.status, refresh.json.error.code]).toEqual([401, "session_ended"]);
  });

  it("lists the account's sessions and ends another one, which leaves every chat", async () => {
    const a = await svc.account("laptopuser");
    const phone = await a.otherSession();
    const b = await svc.account("friendofl");
    await Promise.all([a.register(), phone.register(), b.register()]);
    const chatId = await directChat(b, a);
    await b.ok("POST", "/v1/messages/commit", {
      body: { chatId, epoch: 1, payload: "AAAA", addDevices: [phone.deviceId], welcomes: [{ deviceId: phone.deviceId, payload: "AAAA" }] },
    });

    const { sessions } = await a.ok("GET", "/v1/sessions");
    expect(sessions).toHaveLength(2);
    expect(sessions.find((s: any) => s.current)).toMatchObject({ id: a.sessionId, confirmed: true, deviceName: expect.any(String), platform: expect.any(String), appVersion: expect.any(String) });

    expect((await a.call("DELETE", `/v1/sessions/${phone.sessionId}`)).status).toBe(204);
    expect((await phone.call("GET", "/v1/accounts/me")).status).toBe(401);
    const chat = await b.ok("GET", `/v1/chats/${chatId}`);
    expect(chat.devices.map((d: any) => d.deviceId).sort()).toEqual([a.deviceId, b.deviceId].sort());
    expect((await a.ok("GET", "/v1/sessions")).sessions).toHaveLength(1);
  });

  it("an unconfirmed session cannot end others, and nobody ends a foreign session", async () => {
    const a = await svc.account("cautious");
    const fresh = await svc.ok("POST", `/v1/dev/accounts/${a.userId}/sessions`, { body: { confirmed: false } });
    const refused = await svc.call("DELETE", `/v1/sessions/${a.sessionId}`, { token: fresh.accessToken });
    expect([refused.status, refused.json.error.code]).toEqual([403, "not_confirmed"]);
    const stranger = await svc.account("stranger1");
    expect((await stranger.call("DELETE", `/v1/sessions/${a.sessionId}`)).status).toBe(404);
    const list = await svc.ok("GET", "/v1/sessions", { token: fresh.accessToken });
    expect(list.sessions.find((s: any) => s.current)).toMatchObject({ confirmed: false });
  });
});
