import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomBytes } from "node:crypto";
import * as opaque from "@serenity-kit/opaque";
import { Secret, TOTP } from "otpauth";
import { TestService, b64, type Person } from "./harness.ts";
import { sweep } from "../src/expiry.ts";
import { SECURITY_EVENTS_MS } from "../src/settings.ts";
import { logIn, mailedCode, newcomer, signUp, start } from "./signin-kit.ts";

let svc: TestService;
beforeAll(async () => {
  await opaque.ready;
  svc = await TestService.start();
  await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000, powDifficulty: 4 } });
});
afterAll(() => svc.stop());

const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];
const kinds = async (p: Person) => ((await p.ok("GET", "/v1/sessions/events")).events as { kind: string }[]).map((e) => e.kind);

async function account(label: string): Promise<{ p: Person; email: string }> {
  const { email, username } = newcomer(label);
  return { p: await signUp(svc, email, username), email };
}

async function reauthToken(p: Person, email: string): Promise<string> {
  const { flowId } = await p.ok("POST", "/v1/auth/reauth/email/start", { body: { email } });
  return (await p.ok("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code: await mailedCode(svc, email) } })).reauthToken;
}

describe("security notices", () => {
  it("the flows that cause them record them, newest first, for the account alone", async () => {
    const { p, email } = await account("noticed");
    const bystander = await account("unnoticed");
    expect(await p.ok("GET", "/v1/sessions/events")).toEqual({ events: [] });

    const second = (await logIn(svc, email)).person;
    const asked = async () => {
      const { flowId } = await start(svc, email);
      await svc.ok("POST", "/v1/auth/approval/ask", { body: { flowId } });
      return (await p.ok("GET", "/v1/auth/approvals")).approvals[0].id as string;
    };
    await p.ok("POST", `/v1/auth/approvals/${await asked()}/deny`);
    await p.call("POST", `/v1/auth/approvals/${await asked()}`, { body: { number: 100 } });

    const password = "a password for notices";
    const registration = opaque.client.startRegistration({ password });
    const started = await p.ok("POST", "/v1/accounts/me/password/start", { body: { reauthToken: await reauthToken(p, email), registrationRequest: registration.registrationRequest } });
    const keyStretching = { "argon2id-custom": { iterations: 3, memory: 65536, parallelism: 4 } } as const;
    const { registrationRecord } = opaque.client.finishRegistration({ password, registrationResponse: started.registrationResponse, clientRegistrationState: registration.clientRegistrationState, keyStretching });
    await p.ok("POST", "/v1/accounts/me/password/finish", { body: { flowId: started.flowId, registrationRecord, historyKey: b64(Buffer.concat([Buffer.from([1]), randomBytes(60)])) } });
    const unlock = await p.ok("POST", "/v1/auth/unlock/password/start", { body: { ke1: opaque.client.startLogin({ password }).startLoginRequest } });
    await p.call("POST", "/v1/auth/unlock/password/finish", { body: { flowId: unlock.flowId, ke3: b64(randomBytes(64)) } });

    const setup = await p.ok("POST", "/v1/totp/setup");
    await p.ok("POST", "/v1/totp/enable", { body: { flowId: setup.flowId, code: TOTP.generate({ secret: Secret.fromBase32(setup.secret) }) } });
    await p.ok("PUT", "/v1/accounts/me/recovery-key", { body: { recoveryKey: b64(Buffer.concat([Buffer.from([1]), randomBytes(60)])) } });
    await p.ok("DELETE", `/v1/sessions/${second.sessionId}`);

    expect(await kinds(p)).toEqual([
      "session_terminated",
      "recovery_key_changed",
      "totp_enabled",
      "password_failed",
      "password_changed",
      "login_denied",
      "login_denied",
      "new_login",
    ]);
    const { events } = await p.ok("GET", "/v1/sessions/events");
    for (const e of events) expect(e).toEqual({ id: expect.stringMatching(/^[0-9a-f-]{36}$/), kind: expect.any(String), createdAt: expect.any(String) });
    expect(Date.parse(events[0].createdAt)).toBeGreaterThan(Date.now() - 60_000);
    expect(await kinds(bystander.p)).toEqual([]);
  });

  it("a session that logs itself out leaves no notice; one ended by another does", async () => {
    const { p, email } = await account("leaver");
    const second = (await logIn(svc, email)).person;
    await svc.ok("POST", `/v1/dev/sessions/${second.sessionId}/confirm`);
    await second.ok("DELETE", `/v1/sessions/${second.sessionId}`);
    expect(await kinds(p)).toEqual(["new_login"]);
  });

  it("lists the last thirty days, and the sweep forgets older ones", async () => {
    const { p } = await account("forgetful");
    const store = svc.running.app.securityEvents;
    store.add(p.userId, "username_changed", Date.now() - SECURITY_EVENTS_MS - 1000);
    store.add(p.userId, "email_changed", Date.now() - SECURITY_EVENTS_MS + 60_000);
    expect(await kinds(p)).toEqual(["email_changed"]);
    sweep(svc.running.app, Date.now() + 120_000);
    expect(await kinds(p)).toEqual([]);
  });
});

describe("logging out devices", () => {
  const refresh = (p: Person) => svc.call("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: p.refreshToken } });
  const listed = async (p: Person) => ((await p.ok("GET", "/v1/sessions")).sessions as { id: string }[]).map((s) => s.id);

  it("a confirmed device logs out another one; an unconfirmed one only itself", async () => {
    const { p, email } = await account("logouter");
    const other = (await logIn(svc, email)).person;
    const unconfirmed = (await logIn(svc, email)).person;
    await svc.ok("POST", `/v1/dev/sessions/${other.sessionId}/confirm`);
    expect(failure(await unconfirmed.call("DELETE", `/v1/sessions/${other.sessionId}`))).toEqual([403, "not_confirmed"]);
    expect((await p.call("DELETE", `/v1/sessions/${other.sessionId}`)).status).toBe(204);
    expect(failure(await refresh(other))).toEqual([401, "session_ended"]);
    expect((await unconfirmed.call("DELETE", `/v1/sessions/${unconfirmed.sessionId}`)).status).toBe(204);
    expect(await listed(p)).toEqual([p.sessionId]);
  });

  it("logs out all other devices, confirmed or not, and tells how many", async () => {
    const { p, email } = await account("cleaner");
    const others = [(await logIn(svc, email)).person, (await logIn(svc, email)).person, await p.otherSession()];
    expect(failure(await others[0]!.call("POST", "/v1/sessions/terminate-others"))).toEqual([403, "not_confirmed"]);
    expect(await p.ok("POST", "/v1/sessions/terminate-others")).toEqual({ terminated: 3 });
    for (const o of others) expect(failure(await refresh(o))).toEqual([401, "session_ended"]);
    expect(await listed(p)).toEqual([p.sessionId]);
    expect((await kinds(p)).filter((k) => k === "session_terminated")).toHaveLength(3);
    expect(await p.ok("POST", "/v1/sessions/terminate-others")).toEqual({ terminated: 0 });
  });

  it.each([7, 30, 90, 180, 365])("keeps %i days as the time after which unused devices are logged out", async (ttlDays) => {
    const { p } = await account(`ttl${ttlDays}`);
    expect((await p.ok("GET", "/v1/accounts/me")).sessionTtlDays).toBe(90);
    expect((await p.call("PUT", "/v1/sessions/settings", { body: { ttlDays } })).status).toBe(204);
    expect((await p.ok("GET", "/v1/accounts/me")).sessionTtlDays).toBe(ttlDays);
  });

  it.each([[0], [8], ["30"], [366], [null]])("refuses %j days", async (ttlDays) => {
    const { p } = await account("oddttl");
    expect(failure(await p.call("PUT", "/v1/sessions/settings", { body: { ttlDays } }))).toEqual([400, "invalid_body"]);
    expect((await p.ok("GET", "/v1/accounts/me")).sessionTtlDays).toBe(90);
  });

  it("an unconfirmed device cannot change it", async () => {
    const { email } = await account("meddler");
    const unconfirmed = (await logIn(svc, email)).person;
    expect(failure(await unconfirmed.call("PUT", "/v1/sessions/settings", { body: { ttlDays: 7 } }))).toEqual([403, "not_confirmed"]);
  });

  it("the sweep ends sessions unused for longer than their account allows, with a notice each", async () => {
    const brief = await account("brief");
    const second = await brief.p.otherSession();
    await brief.p.ok("PUT", "/v1/sessions/settings", { body: { ttlDays: 7 } });
    const patient = await account("patient");
    sweep(svc.running.app, Date.now() + 6 * 86_400_000);
    expect((await refresh(second)).status).toBe(200);
    sweep(svc.running.app, Date.now() + 8 * 86_400_000);
    for (const p of [brief.p, second]) expect(failure(await refresh(p))).toEqual([401, "session_ended"]);
    expect(svc.running.app.securityEvents.since(brief.p.userId, 0, 10).map((e) => e.kind)).toEqual(["session_terminated", "session_terminated"]);
    expect((await patient.p.call("GET", "/v1/accounts/me")).status).toBe(200);
  });
});

describe("bad input on the devices paths", () => {
  it("refuses an unknown session to end, and bodies that are not JSON", async () => {
    const { p } = await account("careless");
    expect(failure(await p.call("DELETE", `/v1/sessions/${crypto.randomUUID()}`))).toEqual([404, "session_not_found"]);
    expect(failure(await p.call("POST", "/v1/sessions/terminate-others", { body: "nope" }))).toEqual([400, "bad_json"]);
    expect(failure(await p.call("DELETE", `/v1/sessions/${p.sessionId}`, { body: "nope" }))).toEqual([400, "bad_json"]);
    expect(failure(await p.call("POST", `/v1/auth/approvals/${crypto.randomUUID()}/deny`, { body: "nope" }))).toEqual([400, "bad_json"]);
    expect((await p.call("GET", "/v1/accounts/me")).status).toBe(200);
    expect(failure(await p.call("PUT", "/v1/sessions/settings", { body: "nope" }))).toEqual([400, "bad_json"]);
    expect(failure(await p.call("PUT", "/v1/sessions/settings", { body: {} }))).toEqual([400, "invalid_body"]);
  });
});
