import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Secret, TOTP, URI } from "otpauth";
import { Person, TestService } from "./harness.ts";
import { confirmByEmail, device, logIn, mailedCode, newcomer, signUp, start } from "./signin-kit.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
  await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000 } });
});
afterAll(() => svc.stop());

const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];
/** The code an authenticator app shows `steps` time steps from now. */
const codeAt = (secret: string, steps = 0) => TOTP.generate({ secret: Secret.fromBase32(secret), timestamp: Date.now() + steps * 30_000 });

/** An account with the authenticator on; answers its device, address, secret and backup codes. */
async function withAuthenticator(label: string): Promise<{ p: Person; email: string; secret: string; backupCodes: string[] }> {
  const { email, username } = newcomer(label);
  const p = await signUp(svc, email, username);
  const setup = await p.ok("POST", "/v1/totp/setup");
  // the step before: the next login may use the current code
  const { backupCodes } = await p.ok("POST", "/v1/totp/enable", { body: { flowId: setup.flowId, code: codeAt(setup.secret, -1) } });
  return { p, email, secret: setup.secret, backupCodes };
}

/** A login flow of the account that has reached its authenticator step. */
async function atTotpStep(email: string): Promise<string> {
  const { flowId } = await start(svc, email);
  expect(await confirmByEmail(svc, flowId, email)).toBe("totp");
  return flowId;
}

const totp = (flowId: string, code: string) => svc.call("POST", "/v1/auth/login/totp", { body: { flowId, code } });

describe("authenticator", () => {
  it("sets up with an authenticator address for the account, turns on with a code from it, and hands out backup codes", async () => {
    const { email, username } = newcomer("Timely");
    const p = await signUp(svc, email, username);
    expect(await p.ok("GET", "/v1/totp")).toEqual({ enabled: false, backupCodesRemaining: 0 });
    const setup = await p.ok("POST", "/v1/totp/setup");
    expect(setup).toEqual({ flowId: expect.any(String), uri: expect.stringMatching(/^otpauth:\/\/totp\//), secret: expect.stringMatching(/^[A-Z2-7]{32}$/) });
    const parsed = URI.parse(setup.uri) as TOTP;
    expect([parsed.issuer, parsed.label, parsed.secret.base32, parsed.digits, parsed.period]).toEqual(["Nalvek", username, setup.secret, 6, 30]);

    const wrong = await p.call("POST", "/v1/totp/enable", { body: { flowId: setup.flowId, code: codeAt(setup.secret, 5) } });
    expect([...failure(wrong), wrong.json.error.remaining]).toEqual([400, "invalid_code", 4]);
    expect(await p.ok("GET", "/v1/totp")).toMatchObject({ enabled: false });

    const { backupCodes } = await p.ok("POST", "/v1/totp/enable", { body: { flowId: setup.flowId, code: codeAt(setup.secret) } });
    expect(backupCodes).toHaveLength(10);
    expect(new Set(backupCodes).size).toBe(10);
    expect(await p.ok("GET", "/v1/totp")).toEqual({ enabled: true, backupCodesRemaining: 10 });
    expect(failure(await p.call("POST", "/v1/totp/setup"))).toEqual([409, "totp_enabled"]);
    expect(failure(await p.call("POST", "/v1/totp/enable", { body: { flowId: setup.flowId, code: codeAt(setup.secret) } }))).toEqual([409, "totp_enabled"]);
  });

  it("is set up only from a confirmed device, and a set-up ends after five wrong codes", async () => {
    const { email, username } = newcomer("unsure");
    const p = await signUp(svc, email, username);
    const other = (await logIn(svc, email)).person;
    expect(failure(await other.call("POST", "/v1/totp/setup"))).toEqual([403, "not_confirmed"]);
    const setup = await p.ok("POST", "/v1/totp/setup");
    const remaining = [];
    for (let i = 0; i < 5; i++) remaining.push((await p.call("POST", "/v1/totp/enable", { body: { flowId: setup.flowId, code: codeAt(setup.secret, 10) } })).json.error.remaining);
    expect(remaining).toEqual([4, 3, 2, 1, 0]);
    expect(failure(await p.call("POST", "/v1/totp/enable", { body: { flowId: setup.flowId, code: codeAt(setup.secret) } }))).toEqual([410, "flow_expired"]);
  });

  it("a login asks for the code, takes one step either side of now, and never the same step twice", async () => {
    const { email, secret } = await withAuthenticator("stepper");
    const first = await atTotpStep(email);
    expect(failure(await totp(first, codeAt(secret, -3)))).toEqual([400, "invalid_code"]);
    expect(failure(await totp(first, codeAt(secret, 3)))).toEqual([400, "invalid_code"]);
    const [used, older] = [codeAt(secret), codeAt(secret, -1)];
    expect((await svc.ok("POST", "/v1/auth/login/totp", { body: { flowId: first, code: used } })).next).toBe("finish");
    expect((await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId: first, device, transport: "bearer" } })).confirmed).toBe(false);

    const second = await atTotpStep(email);
    // the code just used, and an older one, are spent
    expect(failure(await totp(second, used))).toEqual([400, "invalid_code"]);
    expect(failure(await totp(second, older))).toEqual([400, "invalid_code"]);
    expect((await svc.ok("POST", "/v1/auth/login/totp", { body: { flowId: second, code: codeAt(secret, 1) } })).next).toBe("finish");
  });

  it("a backup code works once, typed in any case and without its dash", async () => {
    const { p, email, backupCodes } = await withAuthenticator("backup");
    const typed = ` ${backupCodes[0]!.toUpperCase().replace("-", "")} `;
    const flowId = await atTotpStep(email);
    expect((await svc.ok("POST", "/v1/auth/login/totp", { body: { flowId, code: typed } })).next).toBe("finish");
    expect(await p.ok("GET", "/v1/totp")).toEqual({ enabled: true, backupCodesRemaining: 9 });
    expect(failure(await totp(await atTotpStep(email), backupCodes[0]!))).toEqual([400, "invalid_code"]);
  });

  it("five wrong codes end the login", async () => {
    const { email } = await withAuthenticator("locked");
    const flowId = await atTotpStep(email);
    const remaining = [];
    for (let i = 0; i < 5; i++) remaining.push((await totp(flowId, "not-a-code")).json.error.remaining);
    expect(remaining).toEqual([4, 3, 2, 1, 0]);
    expect(failure(await totp(flowId, "123456"))).toEqual([410, "flow_expired"]);
  });

  it("the authenticator step comes before finishing, and a code in the app still confirms the device", async () => {
    const { p, email, secret } = await withAuthenticator("inorder");
    const { flowId } = await start(svc, email);
    await svc.ok("POST", "/v1/auth/code/app", { body: { flowId } });
    const code = /\b(\d{6})\b/.exec((await p.ok("GET", "/v1/official")).posts[0].text)![1]!;
    expect((await svc.ok("POST", "/v1/auth/code", { body: { flowId, code } })).next).toBe("totp");
    expect(failure(await svc.call("POST", "/v1/auth/login/finish", { body: { flowId, device, transport: "bearer" } }))).toEqual([409, "wrong_step"]);
    await svc.ok("POST", "/v1/auth/login/totp", { body: { flowId, code: codeAt(secret) } });
    expect((await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId, device, transport: "bearer" } })).confirmed).toBe(true);
  });
});

describe("authenticator settings", () => {
  const disable = (p: Person, body: Record<string, unknown>) => p.call("POST", "/v1/totp/disable", { body });
  const kinds = async (p: Person) => ((await p.ok("GET", "/v1/sessions/events")).events as { kind: string }[]).map((e) => e.kind);

  async function reauthToken(p: Person, email: string): Promise<string> {
    const { flowId } = await p.ok("POST", "/v1/auth/reauth/email/start", { body: { email } });
    return (await p.ok("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code: await mailedCode(svc, email) } })).reauthToken;
  }

  it("turns off with a code from the app: logins no longer ask for one", async () => {
    const { p, email, secret } = await withAuthenticator("switchoff");
    expect((await disable(p, { code: codeAt(secret) })).status).toBe(204);
    expect(await p.ok("GET", "/v1/totp")).toEqual({ enabled: false, backupCodesRemaining: 0 });
    expect(await kinds(p)).toEqual(["totp_disabled", "totp_enabled"]);
    const { flowId } = await start(svc, email);
    expect(await confirmByEmail(svc, flowId, email)).toBe("finish");
    expect(failure(await disable(p, { code: codeAt(secret) }))).toEqual([409, "totp_not_enabled"]);
  });

  it("turns off with a backup code only with a reauth token, which a wrong code leaves unspent", async () => {
    const { p, email, backupCodes } = await withAuthenticator("lostphone");
    expect(failure(await disable(p, { code: backupCodes[0] }))).toEqual([403, "reauth_required"]);
    expect(failure(await disable(p, { code: backupCodes[0], reauthToken: "made-up" }))).toEqual([403, "reauth_required"]);
    expect(await p.ok("GET", "/v1/totp")).toEqual({ enabled: true, backupCodesRemaining: 10 });
    const reauth = await reauthToken(p, email);
    expect(failure(await disable(p, { code: "aaaaa-aaaaa", reauthToken: reauth }))).toEqual([400, "invalid_code"]);
    expect((await disable(p, { code: ` ${backupCodes[3]!.toUpperCase()} `, reauthToken: reauth })).status).toBe(204);
    expect(await p.ok("GET", "/v1/totp")).toEqual({ enabled: false, backupCodesRemaining: 0 });
  });

  it("makes new backup codes with a code from the app; the old ones stop working", async () => {
    const { p, email, secret, backupCodes } = await withAuthenticator("renewer");
    const code = codeAt(secret);
    const { backupCodes: fresh } = await p.ok("POST", "/v1/totp/backup-codes", { body: { code } });
    expect(fresh).toHaveLength(10);
    expect(fresh.filter((c: string) => backupCodes.includes(c))).toEqual([]);
    expect(await kinds(p)).toEqual(["backup_codes_regenerated", "totp_enabled"]);
    // that step is spent
    expect(failure(await disable(p, { code }))).toEqual([400, "invalid_code"]);
    expect(failure(await totp(await atTotpStep(email), backupCodes[0]!))).toEqual([400, "invalid_code"]);
    expect((await svc.ok("POST", "/v1/auth/login/totp", { body: { flowId: await atTotpStep(email), code: fresh[0] } })).next).toBe("finish");
    expect(failure(await p.call("POST", "/v1/totp/backup-codes", { body: { code: fresh[1] } }))).toEqual([400, "invalid_body"]);
  });

  it("five wrong codes in a row, then even the right one waits", async () => {
    const { p, secret } = await withAuthenticator("guesser");
    for (let i = 0; i < 5; i++) {
      const path = i % 2 ? "/v1/totp/backup-codes" : "/v1/totp/disable";
      expect(failure(await p.call("POST", path, { body: { code: codeAt(secret, 5) } }))).toEqual([400, "invalid_code"]);
    }
    const refused = await disable(p, { code: codeAt(secret) });
    expect(failure(refused)).toEqual([429, "too_many_tries"]);
    expect(Number(refused.headers["retry-after"])).toBeGreaterThan(0);
    expect(await p.ok("GET", "/v1/totp")).toMatchObject({ enabled: true });
  });

  it("only a confirmed device changes it, and only while it is on", async () => {
    const { p, email, secret } = await withAuthenticator("careful");
    const made = await svc.ok("POST", `/v1/dev/accounts/${p.userId}/sessions`, { body: { confirmed: false } });
    const unconfirmed = new Person(svc, p.userId, made.sessionId, made.accessToken, made.refreshToken);
    expect(failure(await disable(unconfirmed, { code: codeAt(secret) }))).toEqual([403, "not_confirmed"]);
    expect(failure(await unconfirmed.call("POST", "/v1/totp/backup-codes", { body: { code: codeAt(secret) } }))).toEqual([403, "not_confirmed"]);
    const plain = await signUp(svc, `plain${email}`, `plain_${newcomer("plain").username}`);
    expect(failure(await plain.call("POST", "/v1/totp/backup-codes", { body: { code: "123456" } }))).toEqual([409, "totp_not_enabled"]);
    expect((await disable(p, { code: codeAt(secret) })).status).toBe(204);
  });

  it.each([
    ["/v1/totp/disable", {}],
    ["/v1/totp/disable", { code: "" }],
    ["/v1/totp/disable", { code: "123456", reauthToken: 5 }],
    ["/v1/totp/backup-codes", { code: "12345" }],
    ["/v1/totp/backup-codes", "not json"],
  ])("POST %s with %j: 400", async (path, body) => {
    const { p } = await withAuthenticator("sloppy");
    expect((await p.call("POST", path, { body })).status).toBe(400);
    expect(await p.ok("GET", "/v1/totp")).toEqual({ enabled: true, backupCodesRemaining: 10 });
  });
});
