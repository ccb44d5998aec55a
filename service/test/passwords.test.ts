import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { createCipheriv, createDecipheriv, hkdfSync, randomBytes } from "node:crypto";
import * as opaque from "@serenity-kit/opaque";
import { TestService, type Person } from "./harness.ts";
import { tokenHash } from "../src/security/tokens.ts";
import { confirmByEmail, device, logIn, mailedCode, newcomer, personOf, signUp, start } from "./signin-kit.ts";

/** The client's OPAQUE configuration. */
const keyStretching = { "argon2id-custom": { iterations: 3, memory: 65536, parallelism: 4 } } as const;
const PASSWORD = "correct horse battery staple";

let svc: TestService;
beforeAll(async () => {
  await opaque.ready;
  svc = await TestService.start();
  await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000 } });
});
afterAll(() => svc.stop());

const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];

/** The password seal of the history key: version 1, IV, AES-256-GCM under a key derived from the export key. */
function sealWith(exportKey: string, historyKey: Buffer): string {
  const key = Buffer.from(hkdfSync("sha256", Buffer.from(exportKey, "base64url"), Buffer.alloc(32), "corvane history-key wrap v1", 32));
  const iv = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", key, iv);
  return Buffer.concat([Buffer.from([1]), iv, cipher.update(historyKey), cipher.final(), cipher.getAuthTag()]).toString("base64url");
}

function openWith(exportKey: string, sealed: string): Buffer {
  const bytes = Buffer.from(sealed, "base64url");
  const key = Buffer.from(hkdfSync("sha256", Buffer.from(exportKey, "base64url"), Buffer.alloc(32), "corvane history-key wrap v1", 32));
  const decipher = createDecipheriv("aes-256-gcm", key, bytes.subarray(1, 13));
  decipher.setAuthTag(bytes.subarray(45));
  return Buffer.concat([decipher.update(bytes.subarray(13, 45)), decipher.final()]);
}

async function reauthByEmail(p: Person, email: string): Promise<string> {
  const { flowId } = await p.ok("POST", "/v1/auth/reauth/email/start", { body: { email } });
  return (await p.ok("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code: await mailedCode(svc, email) } })).reauthToken;
}

/** Sets the account password the way the client does; answers the export key. */
async function setPassword(p: Person, reauthToken: string, password: string, historyKey: Buffer): Promise<string> {
  const { clientRegistrationState, registrationRequest } = opaque.client.startRegistration({ password });
  const { registrationResponse, flowId } = await p.ok("POST", "/v1/accounts/me/password/start", { body: { reauthToken, registrationRequest } });
  const { registrationRecord, exportKey } = opaque.client.finishRegistration({ password, registrationResponse, clientRegistrationState, keyStretching });
  expect((await p.call("POST", "/v1/accounts/me/password/finish", { body: { flowId, registrationRecord, historyKey: sealWith(exportKey, historyKey) } })).status).toBe(204);
  return exportKey;
}

/** A password login for unlocking or reauthenticating; answers the start and, when the password opened the exchange, the finish. */
async function passwordLogin(p: Person, path: "unlock/password" | "reauth", password: string) {
  const { clientLoginState, startLoginRequest } = opaque.client.startLogin({ password });
  const start = await p.call("POST", `/v1/auth/${path}/start`, { body: { ke1: startLoginRequest } });
  if (start.status !== 200) return { start };
  const login = opaque.client.finishLogin({ clientLoginState, loginResponse: start.json.ke2, password, keyStretching });
  if (!login) return { start };
  const finish = await p.call("POST", `/v1/auth/${path}/finish`, { body: { flowId: start.json.flowId, ke3: login.finishLoginRequest } });
  return { start, finish, exportKey: login.exportKey };
}

/** An account with a password; answers its first device, a second one and the history key. */
async function accountWithPassword(label: string) {
  const { email, username } = newcomer(label);
  const first = await signUp(svc, email, username);
  const historyKey = randomBytes(32);
  const exportKey = await setPassword(first, await reauthByEmail(first, email), PASSWORD, historyKey);
  const second = (await logIn(svc, email)).person;
  return { email, first, second, historyKey, exportKey };
}

describe("password and unlock", () => {
  it("a password set on one device unlocks the history key on a new device, both sides running the real OPAQUE library", async () => {
    const { email, first, historyKey, exportKey } = await accountWithPassword("unlocker");
    expect(await first.ok("GET", "/v1/accounts/me")).toMatchObject({ hasPassword: true, hasRecoveryKey: true });
    const { flowId } = await start(svc, email);
    // an account with a password tells the new device so; it finishes like any login
    expect(await confirmByEmail(svc, flowId, email)).toBe("password");
    const login = await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId, device, transport: "bearer" } });
    expect(login.hasPassword).toBe(true);
    const fresh = personOf(svc, login);

    const { start: begun, finish, exportKey: unlockKey } = await passwordLogin(fresh, "unlock/password", PASSWORD);
    expect(begun.json).toEqual({ ke2: expect.any(String), flowId: expect.any(String), left: 2 });
    expect(finish!.status).toBe(200);
    expect(unlockKey).toBe(exportKey);
    expect(openWith(unlockKey!, finish!.json.historyKey)).toEqual(historyKey);
    // the right password gave its try back
    expect((await passwordLogin(fresh, "unlock/password", PASSWORD)).start.json.left).toBe(2);
  });

  it("counts three tries in fifteen minutes, then answers 429 with the wait", async () => {
    const { second } = await accountWithPassword("guesser");
    const lefts = [];
    for (let i = 0; i < 2; i++) {
      const { start, finish } = await passwordLogin(second, "unlock/password", `wrong guess ${i}`);
      // the client sees the wrong password itself and never finishes
      expect(finish).toBeUndefined();
      lefts.push(start.json.left);
    }
    const third = await second.ok("POST", "/v1/auth/unlock/password/start", { body: { ke1: opaque.client.startLogin({ password: "x" }).startLoginRequest } });
    lefts.push(third.left);
    expect(lefts).toEqual([2, 1, 0]);
    // a finish that does not prove the password
    const forged = await second.call("POST", "/v1/auth/unlock/password/finish", { body: { flowId: third.flowId, ke3: randomBytes(64).toString("base64url") } });
    expect(failure(forged)).toEqual([403, "invalid_password"]);
    expect(forged.json.error.remaining).toBe(0);

    const { start: spent } = await passwordLogin(second, "unlock/password", PASSWORD);
    expect(failure(spent)).toEqual([429, "too_many_tries"]);
    const wait = Number(spent.headers["retry-after"]);
    expect(wait).toBeGreaterThan(880);
    expect(wait).toBeLessThanOrEqual(900);
    // the tries are the account's, whichever device or purpose
    expect(failure((await passwordLogin(second, "reauth", PASSWORD)).start)).toEqual([429, "too_many_tries"]);
  });

  it("a finish with the wrong password tells the tries left", async () => {
    const { second } = await accountWithPassword("forger");
    const { start: begun } = await passwordLogin(second, "unlock/password", "not it");
    const forged = await second.call("POST", "/v1/auth/unlock/password/finish", { body: { flowId: begun.json.flowId, ke3: randomBytes(64).toString("base64url") } });
    expect([...failure(forged), forged.json.error.remaining]).toEqual([403, "invalid_password", 2]);
    // each exchange finishes once
    const again = await second.call("POST", "/v1/auth/unlock/password/finish", { body: { flowId: begun.json.flowId, ke3: randomBytes(64).toString("base64url") } });
    expect(failure(again)).toEqual([410, "flow_expired"]);
  });

  it("an account without a password has nothing to unlock", async () => {
    const { email, username } = newcomer("nopass");
    const p = await signUp(svc, email, username);
    const answer = await p.call("POST", "/v1/auth/unlock/password/start", { body: { ke1: opaque.client.startLogin({ password: PASSWORD }).startLoginRequest } });
    expect(failure(answer)).toEqual([404, "no_password"]);
  });

  it("changing the password takes a reauth token, re-seals the key, and the old password stops working", async () => {
    const { first, second, historyKey } = await accountWithPassword("changer");
    const refused = await first.call("POST", "/v1/accounts/me/password/start", {
      body: { reauthToken: "made-up", registrationRequest: opaque.client.startRegistration({ password: "x" }).registrationRequest },
    });
    expect(failure(refused)).toEqual([403, "reauth_required"]);

    const registrationRequest = () => opaque.client.startRegistration({ password: "x" }).registrationRequest;
    const unconfirmed = await second.call("POST", "/v1/accounts/me/password/start", { body: { reauthToken: "any", registrationRequest: registrationRequest() } });
    expect(failure(unconfirmed)).toEqual([403, "not_confirmed"]);
    await svc.ok("POST", `/v1/dev/sessions/${second.sessionId}/confirm`);

    // a reauth token is the session's: shown by another one, it is refused and burnt
    const stolen = (await passwordLogin(first, "reauth", PASSWORD)).finish!.json.reauthToken;
    expect(stolen).toEqual(expect.any(String));
    expect(failure(await second.call("POST", "/v1/accounts/me/password/start", { body: { reauthToken: stolen, registrationRequest: registrationRequest() } }))).toEqual([
      403,
      "reauth_required",
    ]);
    expect(failure(await first.call("POST", "/v1/accounts/me/password/start", { body: { reauthToken: stolen, registrationRequest: registrationRequest() } }))).toEqual([
      403,
      "reauth_required",
    ]);

    const { reauthToken } = (await passwordLogin(first, "reauth", PASSWORD)).finish!.json;
    const newKey = await setPassword(first, reauthToken, "a new password of mine", historyKey);
    // and good once
    expect(failure(await first.call("POST", "/v1/accounts/me/password/start", { body: { reauthToken, registrationRequest: registrationRequest() } }))).toEqual([
      403,
      "reauth_required",
    ]);

    expect((await passwordLogin(second, "unlock/password", PASSWORD)).finish).toBeUndefined();
    const unlocked = await passwordLogin(second, "unlock/password", "a new password of mine");
    expect(openWith(newKey, unlocked.finish!.json.historyKey)).toEqual(historyKey);
  });

  it("a reauth token lasts five minutes", async () => {
    const { first } = await accountWithPassword("slowpoke");
    svc.running.app.reauth.addToken(tokenHash("stale-token"), first.sessionId, Date.now() - 1);
    const answer = await first.call("POST", "/v1/accounts/me/password/start", {
      body: { reauthToken: "stale-token", registrationRequest: opaque.client.startRegistration({ password: "x" }).registrationRequest },
    });
    expect(failure(answer)).toEqual([403, "reauth_required"]);
  });

  it("refuses malformed OPAQUE messages without losing the exchange", async () => {
    const { first } = await accountWithPassword("garbled");
    const ke1 = (bytes: Buffer) => first.call("POST", "/v1/auth/unlock/password/start", { body: { ke1: bytes.toString("base64url") } });
    expect(failure(await ke1(randomBytes(95)))).toEqual([400, "invalid_body"]);
    expect(failure(await ke1(Buffer.alloc(96, 0xff)))).toEqual([400, "invalid_body"]);
    // neither cost a try
    expect((await passwordLogin(first, "unlock/password", "wrong")).start.json.left).toBe(2);

    const { finish } = await passwordLogin(first, "reauth", PASSWORD);
    const password = "yet another password";
    const { clientRegistrationState, registrationRequest } = opaque.client.startRegistration({ password });
    const { registrationResponse, flowId } = await first.ok("POST", "/v1/accounts/me/password/start", { body: { reauthToken: finish!.json.reauthToken, registrationRequest } });
    const { registrationRecord, exportKey } = opaque.client.finishRegistration({ password, registrationResponse, clientRegistrationState, keyStretching });
    const historyKey = sealWith(exportKey, randomBytes(32));
    for (const [record, seal] of [
      [Buffer.alloc(192, 0xff).toString("base64url"), historyKey],
      [registrationRecord.slice(0, -4), historyKey],
      [registrationRecord, Buffer.alloc(61, 2).toString("base64url")],
    ]) {
      const answer = await first.call("POST", "/v1/accounts/me/password/finish", { body: { flowId, registrationRecord: record, historyKey: seal } });
      expect(failure(answer)).toEqual([400, "invalid_body"]);
    }
    expect((await first.call("POST", "/v1/accounts/me/password/finish", { body: { flowId, registrationRecord, historyKey } })).status).toBe(204);
  });
});

describe("reauthentication by e-mail", () => {
  it("sends a code to the account's own address only and trades it for a reauth token", async () => {
    const { email, username } = newcomer("proof");
    const p = await signUp(svc, email, username);
    expect(failure(await p.call("POST", "/v1/auth/reauth/email/start", { body: { email: "other@example.com" } }))).toEqual([400, "wrong_email"]);
    expect(failure(await p.call("POST", "/v1/auth/reauth/email/start", { body: { email: "no address" } }))).toEqual([400, "invalid_email"]);
    const { flowId } = await p.ok("POST", "/v1/auth/reauth/email/start", { body: { email: email.toUpperCase() } });
    const code = await mailedCode(svc, email);
    const wrong = await p.call("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code: code === "111111" ? "222222" : "111111" } });
    expect([...failure(wrong), wrong.json.error.remaining]).toEqual([400, "invalid_code", 4]);
    // the flow is this session's
    const other = (await logIn(svc, email)).person;
    expect(failure(await other.call("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code } }))).toEqual([410, "flow_expired"]);
    const { reauthToken } = await p.ok("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code } });
    expect(reauthToken).toEqual(expect.any(String));
    expect(failure(await p.call("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code } }))).toEqual([410, "flow_expired"]);
  });

  it("an account that never gave an address cannot reauthenticate by e-mail", async () => {
    const made = await svc.account("noaddress");
    expect(failure(await made.call("POST", "/v1/auth/reauth/email/start", { body: { email: "noaddress@example.com" } }))).toEqual([400, "wrong_email"]);
  });
});

describe("recovery key", () => {
  it("a new recovery seal replaces the old one, from a confirmed device only", async () => {
    const { email, username } = newcomer("recoverer");
    const first = await signUp(svc, email, username);
    const second = (await logIn(svc, email)).person;
    const seal = Buffer.concat([Buffer.from([1]), randomBytes(60)]).toString("base64url");
    expect(failure(await second.call("PUT", "/v1/accounts/me/recovery-key", { body: { recoveryKey: seal } }))).toEqual([403, "not_confirmed"]);
    expect((await first.call("PUT", "/v1/accounts/me/recovery-key", { body: { recoveryKey: seal } })).status).toBe(204);
    expect(await second.ok("GET", "/v1/accounts/me/recovery-key")).toEqual({ recoveryKey: seal });
    for (const bad of [Buffer.alloc(60, 1), Buffer.alloc(62, 1), Buffer.alloc(61, 2)]) {
      expect(failure(await first.call("PUT", "/v1/accounts/me/recovery-key", { body: { recoveryKey: bad.toString("base64url") } }))).toEqual([400, "invalid_body"]);
    }
    expect(await second.ok("GET", "/v1/accounts/me/recovery-key")).toEqual({ recoveryKey: seal });
  });

  it("an account made without one has none", async () => {
    const made = await svc.account("sealless");
    expect(failure(await made.call("GET", "/v1/accounts/me/recovery-key"))).toEqual([404, "no_recovery_key"]);
    expect(await made.ok("GET", "/v1/accounts/me")).toMatchObject({ hasPassword: false, hasRecoveryKey: false });
  });
});

describe("what the service writes out", () => {
  it("logs nothing a person typed but the codes it mails", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const { first, second } = await accountWithPassword("quiet");
      await passwordLogin(second, "unlock/password", "some wrong password");
      await passwordLogin(second, "unlock/password", PASSWORD);
      await first.call("POST", "/v1/auth/reauth/start", { body: { ke1: "garbage" } });
      const lines = [...log.mock.calls, ...error.mock.calls].map((c) => c.map(String).join(" "));
      expect(lines.length).toBeGreaterThan(0);
      for (const line of lines) expect(line).toMatch(/^mail to \S+@example\.com: \d{6}$/);
    } finally {
      log.mockRestore();
      error.mockRestore();
    }
  });
});

describe("bad input on the signed-in paths", () => {
  let p: Person;
  beforeAll(async () => {
    const { email, username } = newcomer("sloppy");
    p = await signUp(svc, email, username);
  });

  const bytes = (n: number) => randomBytes(n).toString("base64url");
  it.each([
    ["POST", "/v1/auth/approvals/x", { number: "12" }, "invalid_body"],
    ["POST", "/v1/auth/approvals/x", { number: 1.5 }, "invalid_body"],
    ["POST", "/v1/totp/enable", { flowId: "x" }, "invalid_body"],
    ["POST", "/v1/totp/enable", { flowId: "x", code: "12345" }, "invalid_body"],
    ["POST", "/v1/auth/unlock/password/start", {}, "invalid_body"],
    ["POST", "/v1/auth/unlock/password/finish", { flowId: "x", ke3: bytes(63) }, "invalid_body"],
    ["POST", "/v1/auth/reauth/start", { ke1: "not base64url!" }, "invalid_body"],
    ["POST", "/v1/auth/reauth/finish", { ke3: bytes(64) }, "invalid_body"],
    ["POST", "/v1/auth/reauth/email/start", {}, "invalid_body"],
    ["POST", "/v1/auth/reauth/email/finish", { flowId: "x", code: "abcdef" }, "invalid_body"],
    ["POST", "/v1/accounts/me/password/start", { reauthToken: "x" }, "invalid_body"],
    ["POST", "/v1/accounts/me/password/start", { reauthToken: "x", registrationRequest: Buffer.alloc(32, 0xff).toString("base64url") }, "invalid_body"],
    ["POST", "/v1/accounts/me/password/finish", { flowId: "x", historyKey: bytes(61) }, "invalid_body"],
    ["PUT", "/v1/accounts/me/recovery-key", "{nope", "bad_json"],
  ])("%s %s with %j: 400 %s", async (method, path, body, code) => {
    const answer = await p.call(method, path, { body });
    expect(failure(answer)).toEqual([400, code]);
    expect(answer.json.error.message).toEqual(expect.any(String));
  });

  it("every flow of these paths that is not known, or not this session's, has expired", async () => {
    // a well-formed record made against another service's setup
    const setup = opaque.server.createSetup();
    const { clientRegistrationState, registrationRequest } = opaque.client.startRegistration({ password: "elsewhere" });
    const { registrationResponse } = opaque.server.createRegistrationResponse({ serverSetup: setup, userIdentifier: p.userId, registrationRequest });
    const { registrationRecord } = opaque.client.finishRegistration({ password: "elsewhere", registrationResponse, clientRegistrationState, keyStretching });
    for (const [path, body] of [
      ["/v1/auth/unlock/password/finish", { flowId: "unknown", ke3: bytes(64) }],
      ["/v1/auth/reauth/finish", { flowId: "unknown", ke3: bytes(64) }],
      ["/v1/auth/reauth/email/finish", { flowId: "unknown", code: "123456" }],
      ["/v1/accounts/me/password/finish", { flowId: "unknown", registrationRecord, historyKey: Buffer.concat([Buffer.from([1]), randomBytes(60)]).toString("base64url") }],
      ["/v1/totp/enable", { flowId: "unknown", code: "123456" }],
    ] as const) {
      expect(failure(await p.call("POST", path, { body })), path).toEqual([410, "flow_expired"]);
    }
  });
});
