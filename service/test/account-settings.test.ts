import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { randomBytes } from "node:crypto";
import { TestService, b64, type Person } from "./harness.ts";
import { confirmByEmail, logIn, mailedCode, newcomer, signUp, start } from "./signin-kit.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
  await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000, powDifficulty: 4 } });
});
afterAll(() => svc.stop());

const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];
const kinds = async (p: Person) => ((await p.ok("GET", "/v1/sessions/events")).events as { kind: string }[]).map((e) => e.kind);

async function account(label: string): Promise<{ p: Person; email: string; username: string }> {
  const { email, username } = newcomer(label);
  return { p: await signUp(svc, email, username), email, username };
}

async function reauthToken(p: Person, email: string): Promise<string> {
  const { flowId } = await p.ok("POST", "/v1/auth/reauth/email/start", { body: { email } });
  return (await p.ok("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code: await mailedCode(svc, email) } })).reauthToken;
}

describe("username", () => {
  it("changes to a free name, which others then see, and frees the old one", async () => {
    const { p, username } = await account("renamer");
    const renamed = `${username}_new`;
    expect(await p.ok("PUT", "/v1/accounts/me/username", { body: { username: ` @${renamed} ` } })).toEqual({ username: renamed });
    expect((await p.ok("GET", "/v1/accounts/me")).username).toBe(renamed);
    const other = await account("onlooker");
    expect(await other.p.ok("GET", `/v1/users/${p.userId}`)).toMatchObject({ username: renamed });
    expect(await kinds(p)).toEqual(["username_changed"]);
    // the old name is free for someone else
    expect(await other.p.ok("PUT", "/v1/accounts/me/username", { body: { username } })).toEqual({ username });
  });

  it("the account's own name in another case is a change; the same name is none", async () => {
    const { p, username } = await account("caser");
    expect(await p.ok("PUT", "/v1/accounts/me/username", { body: { username } })).toEqual({ username });
    expect(await kinds(p)).toEqual([]);
    expect(await p.ok("PUT", "/v1/accounts/me/username", { body: { username: username.toUpperCase() } })).toEqual({ username: username.toUpperCase() });
    expect(await kinds(p)).toEqual(["username_changed"]);
  });

  let taken = "";
  let held = "";
  beforeAll(async () => {
    taken = (await account("owner")).username;
    const holder = newcomer("holder");
    const { flowId } = await start(svc, holder.email);
    await confirmByEmail(svc, flowId, holder.email);
    held = `held_${holder.username}`;
    await svc.ok("POST", "/v1/accounts/signup/username", { body: { flowId, username: held } });
  });

  it.each([
    ["two characters", () => "ab", 400, "invalid_username"],
    ["33 characters", () => "a".repeat(33), 400, "invalid_username"],
    ["a blank inside", () => "ab cd", 400, "invalid_username"],
    ["a dash", () => "ab-cd", 400, "invalid_username"],
    ["two at-signs", () => "@@abcd", 400, "invalid_username"],
    ["another account's name in other case", () => taken.toUpperCase(), 409, "username_taken"],
    ["a name a sign-up in progress picked", () => held, 409, "username_taken"],
  ])("refuses %s and keeps the name", async (_name, typed, status, code) => {
    const { p, username } = await account("picky");
    expect(failure(await p.call("PUT", "/v1/accounts/me/username", { body: { username: typed() } }))).toEqual([status, code]);
    expect((await p.ok("GET", "/v1/accounts/me")).username).toBe(username);
    expect(await kinds(p)).toEqual([]);
  });

  it("only a confirmed device changes it", async () => {
    const { email, username } = await account("hesitant");
    const unconfirmed = (await logIn(svc, email)).person;
    expect(failure(await unconfirmed.call("PUT", "/v1/accounts/me/username", { body: { username: `${username}_x` } }))).toEqual([403, "not_confirmed"]);
  });

  it.each([[{}], [{ username: 7 }], [{ username: "x".repeat(65) }], ["{"]])("refuses the body %j with 400", async (body) => {
    const { p } = await account("garbled");
    expect((await p.call("PUT", "/v1/accounts/me/username", { body })).status).toBe(400);
  });
});

describe("email", () => {
  /** Starts a change to a fresh address; answers the flow and both codes. */
  async function startChange(p: Person, email: string, newEmail = newcomer("moved").email) {
    const { flowId } = await p.ok("POST", "/v1/accounts/me/email/start", { body: { reauthToken: await reauthToken(p, email), currentEmail: email, newEmail } });
    return { flowId, newEmail, currentCode: await mailedCode(svc, email), newCode: await mailedCode(svc, newEmail) };
  }

  it("moves the account to the new address once both codes came back: it logs in there, and the old one is free", async () => {
    const { p, email } = await account("mover");
    const { flowId, newEmail, currentCode, newCode } = await startChange(p, email);
    expect(flowId).toEqual(expect.any(String));
    expect((await p.call("POST", "/v1/accounts/me/email/verify", { body: { flowId, currentCode, newCode } })).status).toBe(204);
    expect(await kinds(p)).toEqual(["email_changed"]);
    expect((await logIn(svc, newEmail.toUpperCase())).answer.user.id).toBe(p.userId);
    const { flowId: fresh } = await start(svc, email);
    expect(await confirmByEmail(svc, fresh, email)).toBe("username");
    // the change is done
    expect(failure(await p.call("POST", "/v1/accounts/me/email/verify", { body: { flowId, currentCode, newCode } }))).toEqual([410, "flow_expired"]);
  });

  it("counts five wrong pairs of codes, then the change is over", async () => {
    const { p, email } = await account("swapper");
    const { flowId, currentCode, newCode } = await startChange(p, email);
    const wrong = newCode === "000000" ? "000001" : "000000";
    const remaining = [];
    for (let i = 0; i < 5; i++) {
      const answer = await p.call("POST", "/v1/accounts/me/email/verify", { body: { flowId, currentCode, newCode: wrong } });
      expect(failure(answer)).toEqual([400, "invalid_code"]);
      remaining.push(answer.json.error.remaining);
    }
    expect(remaining).toEqual([4, 3, 2, 1, 0]);
    expect(failure(await p.call("POST", "/v1/accounts/me/email/verify", { body: { flowId, currentCode, newCode } }))).toEqual([410, "flow_expired"]);
    expect(await kinds(p)).toEqual([]);
  });

  it("a wrong pair costs a try and leaves the right one working", async () => {
    const { p, email } = await account("retrier");
    const { flowId, currentCode, newCode } = await startChange(p, email);
    const wrong = currentCode === "000000" ? "000001" : "000000";
    expect((await p.call("POST", "/v1/accounts/me/email/verify", { body: { flowId, currentCode: wrong, newCode } })).json.error.remaining).toBe(4);
    expect((await p.call("POST", "/v1/accounts/me/email/verify", { body: { flowId, currentCode, newCode } })).status).toBe(204);
  });

  let takenEmail = "";
  beforeAll(async () => {
    takenEmail = (await account("holder")).email;
  });

  it.each([
    ["another current address", (e: string) => ({ currentEmail: `x${e}` }), 400, "wrong_email"],
    ["a new address that is not one", () => ({ newEmail: "not an address" }), 400, "invalid_email"],
    ["the current address as the new one", (e: string) => ({ newEmail: ` ${e.toUpperCase()} ` }), 400, "same_email"],
    ["another account's address", () => ({ newEmail: takenEmail }), 409, "email_taken"],
    ["a made-up reauth token", () => ({ reauthToken: "made-up" }), 403, "reauth_required"],
  ])("refuses %s, sends nothing and keeps the reauth token", async (_name, change, status, code) => {
    const { p, email } = await account("refused");
    const reauth = await reauthToken(p, email);
    const newEmail = newcomer("target").email;
    const answer = await p.call("POST", "/v1/accounts/me/email/start", { body: { reauthToken: reauth, currentEmail: email, newEmail, ...change(email) } });
    expect(failure(answer)).toEqual([status, code]);
    expect((await svc.ok("GET", `/v1/dev/mailbox?email=${encodeURIComponent(newEmail)}`)).messages).toEqual([]);
    expect((await p.call("POST", "/v1/accounts/me/email/start", { body: { reauthToken: reauth, currentEmail: email, newEmail } })).status).toBe(200);
  });

  it("takes a reauth token once, and only from a confirmed device", async () => {
    const { p, email } = await account("once");
    const reauth = await reauthToken(p, email);
    const body = () => ({ reauthToken: reauth, currentEmail: email, newEmail: newcomer("again").email });
    expect((await p.call("POST", "/v1/accounts/me/email/start", { body: body() })).status).toBe(200);
    expect(failure(await p.call("POST", "/v1/accounts/me/email/start", { body: body() }))).toEqual([403, "reauth_required"]);
    const unconfirmed = (await logIn(svc, email)).person;
    expect(failure(await unconfirmed.call("POST", "/v1/accounts/me/email/start", { body: body() }))).toEqual([403, "not_confirmed"]);
  });

  it("a change is its session's, and refused when the address got taken meanwhile", async () => {
    const { p, email } = await account("racer");
    const { flowId, newEmail, currentCode, newCode } = await startChange(p, email);
    const other = (await logIn(svc, email)).person;
    await svc.ok("POST", `/v1/dev/sessions/${other.sessionId}/confirm`);
    expect(failure(await other.call("POST", "/v1/accounts/me/email/verify", { body: { flowId, currentCode, newCode } }))).toEqual([410, "flow_expired"]);
    await signUp(svc, newEmail, newcomer("quick").username);
    expect(failure(await p.call("POST", "/v1/accounts/me/email/verify", { body: { flowId, currentCode, newCode } }))).toEqual([409, "email_taken"]);
    expect((await logIn(svc, email)).answer.user.id).toBe(p.userId);
  });

  it.each([
    ["/v1/accounts/me/email/start", { currentEmail: "a@example.com", newEmail: "b@example.com" }],
    ["/v1/accounts/me/email/start", { reauthToken: "x", currentEmail: 5, newEmail: "b@example.com" }],
    ["/v1/accounts/me/email/verify", { flowId: "x", currentCode: "12345", newCode: "123456" }],
    ["/v1/accounts/me/email/verify", { flowId: "x", currentCode: "123456" }],
  ])("POST %s with %j: 400 invalid_body", async (path, body) => {
    const { p } = await account("sloppy");
    expect(failure(await p.call("POST", path, { body }))).toEqual([400, "invalid_body"]);
  });
});

describe("what the service writes out", () => {
  it("logs nothing typed into the settings and linking paths but the codes it mails", async () => {
    const { p, email } = await account("hushed");
    const second = (await logIn(svc, email)).person;
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      await p.call("PUT", "/v1/accounts/me/username", { body: { username: "secret name!" } });
      const { flowId } = await p.ok("POST", "/v1/accounts/me/email/start", { body: { reauthToken: await reauthToken(p, email), currentEmail: email, newEmail: "typed-secret@example.com" } });
      await p.call("POST", "/v1/accounts/me/email/verify", { body: { flowId, currentCode: "000000", newCode: "999999" } });
      await p.call("POST", "/v1/totp/disable", { body: { code: "typed-backup-code" } });
      await p.call("POST", "/v1/accounts/me/delete", { body: { reauthToken: "typed-reauth-token" } });
      await p.call("POST", "/v1/auth/qr/peek", { body: { qrToken: "t".repeat(43) } });
      await second.call("POST", "/v1/sessions/key-request", { body: { publicKey: b64(randomBytes(32)), commit: b64(randomBytes(32)) } });
      await p.call("POST", `/v1/sessions/${second.sessionId}/key-answer`, { body: { answer: b64(randomBytes(48)), request: "wrong" } });
      const lines = [...log.mock.calls, ...error.mock.calls].map((c) => c.map(String).join(" "));
      expect(lines.length).toBeGreaterThan(0);
      for (const line of lines) expect(line).toMatch(/^mail to \S+@example\.com: \d{6}$/);
    } finally {
      log.mockRestore();
      error.mockRestore();
    }
  });
});
