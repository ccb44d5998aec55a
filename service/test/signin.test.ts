import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { TestService, type Person } from "./harness.ts";
import { tokenHash } from "../src/security/tokens.ts";
import { codeHash } from "../src/security/codes.ts";
import { leadingZeroBits } from "../src/security/pow.ts";
import { confirmByEmail, device, logIn, mailedCode, newcomer, pow, signUp, someSeal, start, zeroBitsOf } from "./signin-kit.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
  await relaxLimits();
});
afterAll(() => svc.stop());

const relaxLimits = () => svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000, powDifficulty: 16 } });

const post = (path: string, body: unknown) => svc.call("POST", path, { body });
const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];

describe("proof of work", () => {
  it.each([
    [[0x80, 0x00], 0],
    [[0x0f, 0xff], 4],
    [[0x00, 0x01], 15],
    [[0x00, 0x00, 0x00, 0x40], 25],
    [new Array(32).fill(0), 256],
  ])("counts the leading zero bits of %j as %i", (bytes, bits) => {
    expect(leadingZeroBits(Uint8Array.from(bytes))).toBe(bits);
  });

  it("hands out a fresh challenge of 16 bits by default; the setting changes only later challenges", async () => {
    const first = await svc.ok("POST", "/v1/pow/challenge", { body: { purpose: "login" } });
    expect(first).toEqual({ challenge: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/), difficulty: 16 });
    await svc.ok("PUT", "/v1/dev/limits", { body: { powDifficulty: 0 } });
    const easy = await svc.ok("POST", "/v1/pow/challenge", { body: { purpose: "login" } });
    expect(easy.difficulty).toBe(0);
    const { email } = newcomer("easy");
    // difficulty 0: the nonce "0" solves it
    expect((await post("/v1/auth/start", { email, pow: { challenge: easy.challenge, nonce: "0" }, device })).status).toBe(200);
    // the first challenge still wants its 16 bits
    const lazy = await post("/v1/auth/start", { email, pow: { challenge: first.challenge, nonce: "0" }, device });
    expect(failure(lazy)).toEqual([400, "pow_invalid"]);
    await relaxLimits();
  });

  it.each([
    ["a challenge used before", async () => {
      const solution = await pow(svc);
      await post("/v1/auth/start", { email: "once@example.com", pow: solution, device });
      return solution;
    }],
    ["a challenge for the QR flow", () => pow(svc, "qr")],
    ["an unknown challenge", async () => ({ challenge: "A".repeat(43), nonce: "0" })],
    ["a nonce that does not solve it", async () => {
      const { challenge, difficulty } = await svc.ok("POST", "/v1/pow/challenge", { body: { purpose: "login" } });
      let nonce = 0;
      while (zeroBitsOf(challenge, "login", nonce) >= difficulty) nonce++;
      return { challenge, nonce: String(nonce) };
    }],
    ["an expired challenge", async () => {
      svc.running.app.challenges.add("expired-challenge", "login", 0, Date.now() - 1);
      return { challenge: "expired-challenge", nonce: "0" };
    }],
  ])("refuses %s with pow_invalid", async (_name, solution) => {
    const answer = await post("/v1/auth/start", { email: "pow@example.com", pow: await solution(), device });
    expect(failure(answer)).toEqual([400, "pow_invalid"]);
    expect(answer.json.error.message).toEqual(expect.any(String));
  });

  it("guards the QR start with a challenge for the QR flow", async () => {
    const started = await svc.ok("POST", "/v1/auth/qr/start", { body: { pow: await pow(svc, "qr"), device } });
    expect(started).toEqual({ flowId: expect.any(String), qrToken: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/) });
    expect(failure(await post("/v1/auth/qr/start", { pow: await pow(svc, "login"), device }))).toEqual([400, "pow_invalid"]);
  });
});

describe("sign-up", () => {
  it("makes an account from an e-mail code, a username and the recovery seal, on a confirmed first device", async () => {
    const { email, username } = newcomer("Ada");
    const seal = someSeal();
    const { flowId, number } = await start(svc, email);
    expect(number).toBe(0);
    expect(await confirmByEmail(svc, flowId, email)).toBe("username");
    expect((await post("/v1/accounts/signup/username", { flowId, username: ` @${username} ` })).status).toBe(204);
    const done = await svc.ok("POST", "/v1/accounts/signup/complete", { body: { flowId, recoveryKey: seal, device, transport: "bearer" } });
    expect(done).toEqual({
      session: { id: expect.any(String), accessToken: expect.any(String), refreshToken: expect.any(String) },
      user: { id: expect.any(String), username },
      confirmed: true,
      hasPassword: false,
    });
    const token = done.session.accessToken;
    expect(await svc.ok("GET", "/v1/accounts/me", { token })).toMatchObject({ id: done.user.id, username, confirmed: true, hasPassword: false, hasRecoveryKey: true });
    expect(await svc.ok("GET", "/v1/accounts/me/recovery-key", { token })).toEqual({ recoveryKey: seal });
    const [session] = (await svc.ok("GET", "/v1/sessions", { token })).sessions;
    expect(session).toMatchObject({ id: done.session.id, deviceName: device.name, platform: device.platform, appVersion: device.appVersion, confirmed: true });
    // the flow is used up
    expect(failure(await post("/v1/accounts/signup/complete", { flowId, recoveryKey: seal, device, transport: "bearer" }))).toEqual([410, "flow_expired"]);
  });

  it("keeps mail in the development mailbox, newest first, and prints one line with the code", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    try {
      const { email } = newcomer("Mailed");
      const { flowId } = await start(svc, email);
      await svc.ok("POST", "/v1/auth/code/email", { body: { flowId, email } });
      await svc.ok("POST", "/v1/auth/code/email", { body: { flowId, email } });
      const { messages } = await svc.ok("GET", `/v1/dev/mailbox?email=${encodeURIComponent(email.toUpperCase())}`);
      expect(messages).toHaveLength(2);
      for (const m of messages) {
        expect(m).toEqual({ to: email, subject: expect.stringContaining(m.code), text: expect.stringContaining(m.code), code: expect.stringMatching(/^\d{6}$/), at: expect.any(Number) });
      }
      expect(messages[0].at).toBeGreaterThanOrEqual(messages[1].at);
      expect(log.mock.calls.map((c) => c.join(" "))).toEqual(messages.map((m: any) => `mail to ${email}: ${m.code}`).reverse());
    } finally {
      log.mockRestore();
    }
    expect(failure(await svc.call("GET", "/v1/dev/mailbox"))).toEqual([400, "invalid_query"]);
  });

  it.each([
    ["two characters", "ab", 400, "invalid_username"],
    ["33 characters", "a".repeat(33), 400, "invalid_username"],
    ["a blank inside", "ab cd", 400, "invalid_username"],
    ["an account's name in other case", "TAKENNAME", 409, "username_taken"],
    ["a name another sign-up holds", "heldname", 409, "username_taken"],
  ])("refuses a username of %s", async (_name, username, status, code) => {
    if (!(await svc.running.app.users.byUsername("takenname"))) await signUp(svc, "taken@example.com", "takenname");
    const holder = newcomer("holder");
    const held = await start(svc, holder.email);
    await confirmByEmail(svc, held.flowId, holder.email);
    await post("/v1/accounts/signup/username", { flowId: held.flowId, username: "HeldName" });

    const { email } = newcomer("picky");
    const { flowId } = await start(svc, email);
    await confirmByEmail(svc, flowId, email);
    const answer = await post("/v1/accounts/signup/username", { flowId, username });
    expect(failure(answer)).toEqual([status, code]);
    // the flow stays where it was
    expect((await post("/v1/accounts/signup/username", { flowId, username: `ok_${flowId.slice(0, 8).replace(/-/g, "_")}` })).status).toBe(204);
  });

  it("one address makes one account, even from two sign-ups at once", async () => {
    const { email, username } = newcomer("twin");
    const flows = [(await start(svc, email)).flowId, (await start(svc, email)).flowId];
    for (const [i, flowId] of flows.entries()) {
      await confirmByEmail(svc, flowId, email);
      await svc.ok("POST", "/v1/accounts/signup/username", { body: { flowId, username: `${username}_${i}` } });
    }
    const complete = (flowId: string) => post("/v1/accounts/signup/complete", { flowId, recoveryKey: someSeal(), device, transport: "bearer" });
    expect((await complete(flows[0]!)).status).toBe(200);
    expect(failure(await complete(flows[1]!))).toEqual([409, "email_taken"]);
    expect(failure(await post("/v1/dev/accounts", { username: `${username}_dev`, email: email.toUpperCase() }))).toEqual([409, "email_taken"]);
  });

  it("refuses the steps out of order", async () => {
    const { email, username } = newcomer("hasty");
    const { flowId } = await start(svc, email);
    expect(failure(await post("/v1/accounts/signup/username", { flowId, username }))).toEqual([409, "wrong_step"]);
    await confirmByEmail(svc, flowId, email);
    expect(failure(await post("/v1/accounts/signup/complete", { flowId, recoveryKey: someSeal(), device, transport: "bearer" }))).toEqual([409, "wrong_step"]);
    expect(failure(await post("/v1/auth/login/finish", { flowId, device, transport: "bearer" }))).toEqual([409, "wrong_step"]);
  });
});

describe("codes", () => {
  it("counts five wrong tries, telling the tries left, and then the code is gone", async () => {
    const { email } = newcomer("fumble");
    const { flowId } = await start(svc, email);
    await svc.ok("POST", "/v1/auth/code/email", { body: { flowId, email } });
    const right = await mailedCode(svc, email);
    const wrong = right === "000000" ? "000001" : "000000";
    const remaining = [];
    for (let i = 0; i < 5; i++) {
      const answer = await post("/v1/auth/code", { flowId, code: wrong });
      expect(failure(answer)).toEqual([400, "invalid_code"]);
      remaining.push(answer.json.error.remaining);
    }
    expect(remaining).toEqual([4, 3, 2, 1, 0]);
    expect(failure(await post("/v1/auth/code", { flowId, code: right }))).toEqual([400, "code_expired"]);
    // a new code works in the same flow
    expect(await confirmByEmail(svc, flowId, email)).toBe("username");
  });

  it("only the newest code works, whichever way it came", async () => {
    const { email } = newcomer("twice");
    const { flowId } = await start(svc, email);
    await svc.ok("POST", "/v1/auth/code/email", { body: { flowId, email } });
    const older = await mailedCode(svc, email);
    await svc.ok("POST", "/v1/auth/code/email", { body: { flowId, email } });
    const newer = await mailedCode(svc, email);
    if (older !== newer) expect(failure(await post("/v1/auth/code", { flowId, code: older }))).toEqual([400, "invalid_code"]);
    await svc.ok("POST", "/v1/auth/code/app", { body: { flowId } });
    if (newer !== older) expect(failure(await post("/v1/auth/code", { flowId, code: newer }))).toEqual([400, "invalid_code"]);
  });

  it("a code is good for ten minutes", async () => {
    const { email } = newcomer("late");
    const { flowId } = await start(svc, email);
    const key = tokenHash(flowId);
    svc.running.app.codes.put(key, "email", codeHash(key, "123456"), 5, Date.now() - 1);
    expect(failure(await post("/v1/auth/code", { flowId, code: "123456" }))).toEqual([400, "code_expired"]);
    svc.running.app.codes.put(key, "email", codeHash(key, "123456"), 5, Date.now() + 600_000);
    expect((await svc.ok("POST", "/v1/auth/code", { body: { flowId, code: "123456" } })).next).toBe("username");
  });

  it("sends a code only to the address the flow started with", async () => {
    const { email } = newcomer("elsewhere");
    const { flowId } = await start(svc, email);
    expect(failure(await post("/v1/auth/code/email", { flowId, email: "someone@example.org" }))).toEqual([400, "email_mismatch"]);
    expect((await post("/v1/auth/code/email", { flowId, email: ` ${email.toUpperCase()} ` })).status).toBe(204);
  });
});

describe("login", () => {
  it("a second device signed in by e-mail code starts unconfirmed until a development control confirms it", async () => {
    const { email, username } = newcomer("second");
    const first = await signUp(svc, email, username);
    const { flowId, number } = await start(svc, email);
    expect(number).toBeGreaterThanOrEqual(10);
    expect(number).toBeLessThanOrEqual(99);
    expect(await confirmByEmail(svc, flowId, email)).toBe("finish");
    const answer = await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId, device: { ...device, name: "Nalvek for Windows" }, transport: "bearer" } });
    expect(answer).toEqual({
      session: { id: expect.any(String), accessToken: expect.any(String), refreshToken: expect.any(String) },
      user: { id: first.userId, username },
      confirmed: false,
      hasPassword: false,
    });
    const listed = (await first.ok("GET", "/v1/sessions")).sessions.find((s: any) => s.id === answer.session.id);
    expect(listed).toMatchObject({ confirmed: false, deviceName: "Nalvek for Windows" });
    expect((await svc.call("POST", `/v1/dev/sessions/${answer.session.id}/confirm`)).status).toBe(204);
    expect(await svc.ok("GET", "/v1/accounts/me", { token: answer.session.accessToken })).toMatchObject({ confirmed: true });
    expect(failure(await svc.call("POST", `/v1/dev/sessions/${crypto.randomUUID()}/confirm`))).toEqual([404, "session_not_found"]);
  });

  it("an account without a confirmed device gets no number and its next device is confirmed", async () => {
    const { email, username } = newcomer("alone");
    const only = await signUp(svc, email, username);
    await only.ok("POST", "/v1/auth/logout", { body: { reason: "user" } });
    const { flowId, number } = await start(svc, email);
    expect(number).toBe(0);
    // no number, no approval to ask for
    expect((await post("/v1/auth/approval/ask", { flowId })).status).toBe(204);
    expect((await only.service.ok("POST", "/v1/auth/approval/status", { body: { flowId } })).status).toBe("waiting");
    await confirmByEmail(svc, flowId, email);
    expect((await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId, device, transport: "bearer" } })).confirmed).toBe(true);
  });

  it("posts a code in the app to the account's official channel only, which confirms the new device", async () => {
    const { email, username } = newcomer("inapp");
    const owner = await signUp(svc, email, username);
    const bystander = await signUp(svc, `by-${email}`, `by_${username}`);
    const [ownerSocket, bystanderSocket] = [await svc.socket(owner.accessToken), await svc.socket(bystander.accessToken)];
    await svc.ok("POST", "/v1/dev/official", { body: { text: "Hello everyone" } });
    await bystanderSocket.until((f) => f.type === "official");
    bystanderSocket.frames.length = 0;

    const { flowId } = await start(svc, email, "Nalvek for Mac");
    await svc.ok("POST", "/v1/auth/code/app", { body: { flowId } });
    await ownerSocket.until((f) => f.type === "official", 2);
    const posts = (await owner.ok("GET", "/v1/official")).posts;
    expect(posts.map((p: any) => p.text)).toEqual([expect.stringContaining("Nalvek for Mac"), "Hello everyone"]);
    const code = /\b(\d{6})\b/.exec(posts[0].text)![1]!;
    expect((await bystander.ok("GET", "/v1/official")).posts.map((p: any) => p.text)).toEqual(["Hello everyone"]);
    await new Promise((r) => setTimeout(r, 200));
    expect(bystanderSocket.frames).toEqual([]);
    ownerSocket.close();
    bystanderSocket.close();

    expect((await svc.ok("POST", "/v1/auth/code", { body: { flowId, code } })).next).toBe("finish");
    expect((await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId, device, transport: "bearer" } })).confirmed).toBe(true);
  });

  it("answers an address without an account the same way up to the code, posting nothing", async () => {
    const known = newcomer("known");
    const account = await signUp(svc, known.email, known.username);
    await account.ok("POST", "/v1/auth/logout", { body: { reason: "user" } });
    const unknown = newcomer("unknown");
    const answers = [];
    for (const email of [known.email, unknown.email]) {
      const started = await svc.call("POST", "/v1/auth/start", { body: { email, pow: await pow(svc), device } });
      const flowId = started.json.flowId;
      const app = await post("/v1/auth/code/app", { flowId });
      const mail = await post("/v1/auth/code/email", { flowId, email });
      answers.push([started.status, Object.keys(started.json).sort(), started.json.number, app.status, app.bytes.length, mail.status, mail.bytes.length]);
    }
    expect(answers[0]).toEqual(answers[1]);
  });

  it.each([
    ["the right number", (n: number) => n, 204, "approved"],
    ["a wrong number", (n: number) => (n === 99 ? 10 : n + 1), 400, "denied"],
  ])("a confirmed device approves with %s", async (_name, typed, status, outcome) => {
    const { email, username } = newcomer("approver");
    const old = await signUp(svc, email, username);
    const unconfirmed = (await logIn(svc, email)).person;
    const { flowId, number } = await start(svc, email, "Nalvek for Windows");
    expect((await post("/v1/auth/approval/status", { flowId })).json).toEqual({ status: "waiting" });
    await svc.ok("POST", "/v1/auth/approval/ask", { body: { flowId } });

    expect((await unconfirmed.ok("GET", "/v1/auth/approvals")).approvals).toEqual([]);
    const { approvals } = await old.ok("GET", "/v1/auth/approvals");
    expect(approvals).toEqual([{ id: expect.any(String), deviceName: "Nalvek for Windows", platform: "desktop" }]);
    const id = approvals[0].id;
    expect(failure(await unconfirmed.call("POST", `/v1/auth/approvals/${id}`, { body: { number } }))).toEqual([403, "not_confirmed"]);

    const answer = await old.call("POST", `/v1/auth/approvals/${id}`, { body: { number: typed(number) } });
    expect(answer.status).toBe(status);
    if (status !== 204) expect(answer.json.error.code).toBe("wrong_number");
    expect(failure(await old.call("POST", `/v1/auth/approvals/${id}`, { body: { number } }))).toEqual([404, "approval_gone"]);
    expect((await old.ok("GET", "/v1/auth/approvals")).approvals).toEqual([]);

    const polled = await svc.ok("POST", "/v1/auth/approval/status", { body: { flowId } });
    if (outcome === "denied") {
      expect(polled).toEqual({ status: "denied" });
      expect(failure(await post("/v1/auth/login/finish", { flowId, device, transport: "bearer" }))).toEqual([409, "wrong_step"]);
    } else {
      expect(polled).toEqual({ status: "approved", next: "finish", flowId });
      expect((await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId, device, transport: "bearer" } })).confirmed).toBe(true);
    }
  });

  it("a denied approval is gone and the new device hears so", async () => {
    const { email, username } = newcomer("denier");
    const old = await signUp(svc, email, username);
    const { flowId } = await start(svc, email);
    await svc.ok("POST", "/v1/auth/approval/ask", { body: { flowId } });
    const [{ id }] = (await old.ok("GET", "/v1/auth/approvals")).approvals;
    expect((await old.call("POST", `/v1/auth/approvals/${id}/deny`)).status).toBe(204);
    expect(failure(await old.call("POST", `/v1/auth/approvals/${id}/deny`))).toEqual([404, "approval_gone"]);
    expect((await svc.ok("POST", "/v1/auth/approval/status", { body: { flowId } })).status).toBe("denied");
    // nobody else's device sees or answers it
    const stranger = await signUp(svc, `x-${email}`, `x_${username}`);
    expect(failure(await stranger.call("POST", `/v1/auth/approvals/${id}/deny`))).toEqual([404, "approval_gone"]);
  });

  it("asks an account with no sealed history key for a fresh one, and keeps its recovery seal", async () => {
    const { email, username } = newcomer("keyless");
    const made = await svc.ok("POST", "/v1/dev/accounts", { body: { username, email } });
    const { flowId } = await start(svc, email);
    expect(await confirmByEmail(svc, flowId, email)).toBe("new_password");
    expect(failure(await post("/v1/auth/login/finish", { flowId, device, transport: "bearer" }))).toEqual([409, "wrong_step"]);
    const seal = someSeal();
    const answer = await svc.ok("POST", "/v1/auth/login/new-password/finish", { body: { flowId, recoveryKey: seal, device, transport: "bearer" } });
    expect(answer).toMatchObject({ user: { id: made.userId, username }, confirmed: false, hasPassword: false });
    expect(await svc.ok("GET", "/v1/accounts/me/recovery-key", { token: answer.session.accessToken })).toEqual({ recoveryKey: seal });
    // from now on a login just finishes
    const later = await start(svc, email);
    expect(await confirmByEmail(svc, later.flowId, email)).toBe("finish");
  });
});

describe("bad input", () => {
  let flowId: string;
  let person: Person;
  beforeAll(async () => {
    const { email, username } = newcomer("careless");
    person = await signUp(svc, email, username);
    flowId = (await start(svc, email)).flowId;
  });

  const good = { name: "Nalvek for Linux", platform: "desktop", appVersion: "0.1.31" };
  it.each([
    ["/v1/pow/challenge", { purpose: "other" }, "invalid_body"],
    ["/v1/pow/challenge", "not json", "bad_json"],
    ["/v1/auth/start", { email: "a@example.com", device: good }, "invalid_body"],
    ["/v1/auth/start", { email: "a@example.com", pow: { challenge: "x", nonce: "007" }, device: good }, "invalid_body"],
    ["/v1/auth/start", { email: "a@example.com", pow: { challenge: "x", nonce: "1" }, device: { name: "x" } }, "invalid_body"],
    ["/v1/auth/start", { email: "not an address", pow: { challenge: "x", nonce: "1" }, device: good }, "invalid_email"],
    ["/v1/auth/code", { flowId: "f", code: "12345" }, "invalid_body"],
    ["/v1/auth/code", { flowId: 5, code: "123456" }, "invalid_body"],
    ["/v1/auth/code/email", { flowId: "f" }, "invalid_body"],
    ["/v1/auth/login/totp", { flowId: "f" }, "invalid_body"],
    ["/v1/accounts/signup/username", { flowId: "f", username: 7 }, "invalid_body"],
    ["/v1/accounts/signup/complete", { flowId: "f", recoveryKey: someSeal(), device: good, transport: "cookie" }, "invalid_body"],
    ["/v1/accounts/signup/complete", { flowId: "f", recoveryKey: Buffer.alloc(61, 2).toString("base64url"), device: good, transport: "bearer" }, "invalid_body"],
    ["/v1/accounts/signup/complete", { flowId: "f", recoveryKey: Buffer.alloc(60, 1).toString("base64url"), device: good, transport: "bearer" }, "invalid_body"],
    ["/v1/auth/login/new-password/finish", { flowId: "f", device: good, transport: "bearer" }, "invalid_body"],
    ["/v1/auth/login/finish", { flowId: "f", transport: "bearer" }, "invalid_body"],
  ])("POST %s with %j: 400 %s", async (path, body, code) => {
    const answer = await post(path, body);
    expect(failure(answer)).toEqual([400, code]);
    expect(answer.json.error.message).toEqual(expect.any(String));
  });

  it.each([
    ["/v1/auth/code", (f: string) => ({ flowId: f, code: "123456" })],
    ["/v1/auth/code/email", (f: string) => ({ flowId: f, email: "a@example.com" })],
    ["/v1/auth/code/app", (f: string) => ({ flowId: f })],
    ["/v1/auth/approval/ask", (f: string) => ({ flowId: f })],
    ["/v1/auth/approval/status", (f: string) => ({ flowId: f })],
    ["/v1/auth/login/totp", (f: string) => ({ flowId: f, code: "123456" })],
    ["/v1/accounts/signup/username", (f: string) => ({ flowId: f, username: "someone" })],
    ["/v1/accounts/signup/complete", (f: string) => ({ flowId: f, recoveryKey: someSeal(), device: good, transport: "bearer" })],
    ["/v1/auth/login/new-password/finish", (f: string) => ({ flowId: f, recoveryKey: someSeal(), device: good, transport: "bearer" })],
    ["/v1/auth/login/finish", (f: string) => ({ flowId: f, device: good, transport: "bearer" })],
  ])("POST %s with an unknown flow: 410 flow_expired", async (path, body) => {
    expect(failure(await post(path, body("no-such-flow")))).toEqual([410, "flow_expired"]);
  });

  it("a QR flow's id does not serve the e-mail paths", async () => {
    const { flowId: qr } = await svc.ok("POST", "/v1/auth/qr/start", { body: { pow: await pow(svc, "qr"), device } });
    expect(failure(await post("/v1/auth/code/app", { flowId: qr }))).toEqual([410, "flow_expired"]);
  });

  it("a refused request changes nothing: the flow and its code still work", async () => {
    await svc.ok("POST", "/v1/auth/code/app", { body: { flowId } });
    const posts = (await person.ok("GET", "/v1/official")).posts;
    const code = /\b(\d{6})\b/.exec(posts[0].text)![1]!;
    expect(failure(await post("/v1/auth/code", { flowId, code: "12345" }))).toEqual([400, "invalid_body"]);
    expect((await svc.ok("POST", "/v1/auth/code", { body: { flowId, code } })).next).toBe("finish");
  });
});

describe("limits", () => {
  afterEach(relaxLimits);

  it("an address gets so many challenges an hour", async () => {
    await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 2 } });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push(await post("/v1/pow/challenge", { purpose: "login" }));
    expect(statuses.map((a) => a.status)).toEqual([200, 200, 429]);
    expect(statuses[2]!.json.error.code).toBe("rate_limited");
    expect(Number(statuses[2]!.headers["retry-after"])).toBeGreaterThan(60);
  });

  it("an address gets so many codes an hour, by e-mail and in the app together", async () => {
    const { email } = newcomer("flooded");
    const { flowId } = await start(svc, email);
    await svc.ok("PUT", "/v1/dev/limits", { body: { codesPerHour: 2 } });
    expect((await post("/v1/auth/code/email", { flowId, email })).status).toBe(204);
    expect((await post("/v1/auth/code/app", { flowId })).status).toBe(204);
    const refused = await post("/v1/auth/code/email", { flowId, email });
    expect(failure(refused)).toEqual([429, "too_many_codes"]);
    expect(Number(refused.headers["retry-after"])).toBeGreaterThan(60);
  });
});
