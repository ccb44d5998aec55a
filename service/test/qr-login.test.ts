import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomBytes } from "node:crypto";
import { TestService, b64, type Person } from "./harness.ts";
import { tokenHash } from "../src/security/tokens.ts";
import { sweep } from "../src/expiry.ts";
import { FLOW_MS } from "../src/routes/signin-flow.ts";
import { device, newcomer, pow, signUp, logIn, start, confirmByEmail } from "./signin-kit.ts";
import { Secret, TOTP } from "otpauth";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
  await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000, powDifficulty: 4 } });
});
afterAll(() => svc.stop());

const post = (path: string, body: unknown) => svc.call("POST", path, { body });
const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];
const newDevice = { name: "Nalvek for Windows", platform: "desktop", appVersion: "0.1.31" };
/** What the approving device seals: IV, the history key and the tag. */
const qrSeal = () => b64(randomBytes(60));

async function qrStart(): Promise<{ flowId: string; qrToken: string }> {
  return svc.ok("POST", "/v1/auth/qr/start", { body: { pow: await pow(svc, "qr"), device: newDevice } });
}

const finish = (flowId: string) => post("/v1/auth/login/finish", { flowId, device: newDevice, transport: "bearer" });

async function confirmedAccount(label: string): Promise<{ p: Person; email: string }> {
  const { email, username } = newcomer(label);
  return { p: await signUp(svc, email, username), email };
}

describe("QR login", () => {
  it("a confirmed device peeks, approves with the sealed key, and the new device logs in to that account, confirmed, with the seal", async () => {
    const { p } = await confirmedAccount("scanner");
    const { flowId, qrToken } = await qrStart();
    expect(await svc.ok("POST", "/v1/auth/qr/status", { body: { flowId } })).toEqual({ status: "waiting" });
    expect(failure(await finish(flowId))).toEqual([409, "wrong_step"]);

    expect(await p.ok("POST", "/v1/auth/qr/peek", { body: { qrToken } })).toEqual({ deviceName: newDevice.name, platform: newDevice.platform });
    const key = qrSeal();
    expect((await p.call("POST", "/v1/auth/qr/approve", { body: { qrToken, key } })).status).toBe(204);
    expect(await svc.ok("POST", "/v1/auth/qr/status", { body: { flowId } })).toEqual({ status: "approved", next: "finish" });

    const answer = await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId, device: newDevice, transport: "bearer" } });
    expect(answer).toEqual({
      session: { id: expect.any(String), accessToken: expect.any(String), refreshToken: expect.any(String) },
      user: { id: p.userId, username: expect.any(String) },
      confirmed: true,
      hasPassword: false,
      qrKey: key,
    });
    const listed = (await p.ok("GET", "/v1/sessions")).sessions.find((s: any) => s.id === answer.session.id);
    expect(listed).toMatchObject({ confirmed: true, needsAnswer: false, deviceName: newDevice.name });
    // the flow is over, and its seal with it
    expect(failure(await post("/v1/auth/qr/status", { flowId }))).toEqual([410, "flow_expired"]);
    expect(failure(await finish(flowId))).toEqual([410, "flow_expired"]);
  });

  it("an approval without a key logs in without one; an account without a sealed key is asked for a fresh one", async () => {
    const { p } = await confirmedAccount("keyless");
    const plain = await qrStart();
    await p.ok("POST", "/v1/auth/qr/approve", { body: { qrToken: plain.qrToken } });
    const answer = await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId: plain.flowId, device: newDevice, transport: "bearer" } });
    expect(answer).not.toHaveProperty("qrKey");
    expect(answer.confirmed).toBe(true);

    const made = await svc.account(newcomer("unsealed").username);
    const fresh = await qrStart();
    await made.ok("POST", "/v1/auth/qr/approve", { body: { qrToken: fresh.qrToken, key: qrSeal() } });
    expect(await svc.ok("POST", "/v1/auth/qr/status", { body: { flowId: fresh.flowId } })).toEqual({ status: "approved", next: "new_password" });
    expect(failure(await finish(fresh.flowId))).toEqual([409, "wrong_step"]);
    const recoveryKey = b64(Buffer.concat([Buffer.from([1]), randomBytes(60)]));
    const created = await svc.ok("POST", "/v1/auth/login/new-password/finish", { body: { flowId: fresh.flowId, recoveryKey, device: newDevice, transport: "bearer" } });
    expect(created).toMatchObject({ user: { id: made.userId }, confirmed: true });
    expect(await svc.ok("GET", "/v1/accounts/me/recovery-key", { token: created.session.accessToken })).toEqual({ recoveryKey });
  });

  it("an approval from a device stands for the authenticator step", async () => {
    const { p } = await confirmedAccount("twofactor");
    const setup = await p.ok("POST", "/v1/totp/setup");
    await p.ok("POST", "/v1/totp/enable", { body: { flowId: setup.flowId, code: TOTP.generate({ secret: Secret.fromBase32(setup.secret) }) } });
    const { flowId, qrToken } = await qrStart();
    await p.ok("POST", "/v1/auth/qr/approve", { body: { qrToken } });
    expect((await svc.ok("POST", "/v1/auth/qr/status", { body: { flowId } })).next).toBe("finish");
    expect((await finish(flowId)).status).toBe(200);
  });

  it("approves once: afterwards the code neither peeks nor approves, and the flow no longer refreshes", async () => {
    const { p } = await confirmedAccount("once");
    const other = await confirmedAccount("latecomer");
    const { flowId, qrToken } = await qrStart();
    await p.ok("POST", "/v1/auth/qr/approve", { body: { qrToken, key: qrSeal() } });
    expect(failure(await other.p.call("POST", "/v1/auth/qr/approve", { body: { qrToken, key: qrSeal() } }))).toEqual([410, "flow_expired"]);
    expect(failure(await p.call("POST", "/v1/auth/qr/peek", { body: { qrToken } }))).toEqual([410, "flow_expired"]);
    expect(failure(await post("/v1/auth/qr/refresh", { flowId }))).toEqual([409, "wrong_step"]);
    // the first approval holds: the login is p's
    expect((await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId, device: newDevice, transport: "bearer" } })).user.id).toBe(p.userId);
  });

  it("only a confirmed device peeks or approves, and a refusal leaves the code approvable", async () => {
    const { p, email } = await confirmedAccount("doubter");
    const unconfirmed = (await logIn(svc, email)).person;
    const { qrToken } = await qrStart();
    expect(failure(await unconfirmed.call("POST", "/v1/auth/qr/peek", { body: { qrToken } }))).toEqual([403, "not_confirmed"]);
    expect(failure(await unconfirmed.call("POST", "/v1/auth/qr/approve", { body: { qrToken } }))).toEqual([403, "not_confirmed"]);
    expect(failure(await svc.call("POST", "/v1/auth/qr/approve", { body: { qrToken } }))).toEqual([401, "unauthorized"]);
    expect((await p.call("POST", "/v1/auth/qr/approve", { body: { qrToken } })).status).toBe(204);
  });
});

describe("QR codes", () => {
  it("a refresh hands out a new code; the one before stays good until it runs out, older ones end", async () => {
    const { p } = await confirmedAccount("refresher");
    const { flowId, qrToken: first } = await qrStart();
    const { qrToken: second } = await svc.ok("POST", "/v1/auth/qr/refresh", { body: { flowId } });
    expect(second).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(second).not.toBe(first);
    expect((await p.call("POST", "/v1/auth/qr/peek", { body: { qrToken: first } })).status).toBe(200);
    const { qrToken: third } = await svc.ok("POST", "/v1/auth/qr/refresh", { body: { flowId } });
    expect(failure(await p.call("POST", "/v1/auth/qr/peek", { body: { qrToken: first } }))).toEqual([410, "flow_expired"]);
    expect((await p.call("POST", "/v1/auth/qr/peek", { body: { qrToken: second } })).status).toBe(200);
    expect((await p.call("POST", "/v1/auth/qr/approve", { body: { qrToken: third } })).status).toBe(204);
  });

  it("a code is good for two minutes and a flow for twenty", async () => {
    const { p } = await confirmedAccount("slow");
    const { flowId } = await qrStart();
    const stale = b64(randomBytes(32));
    svc.running.app.flows.addQrToken(tokenHash(flowId), tokenHash(stale), Date.now() - 1);
    expect(failure(await p.call("POST", "/v1/auth/qr/approve", { body: { qrToken: stale } }))).toEqual([410, "flow_expired"]);

    const { flowId: old, qrToken } = await qrStart();
    sweep(svc.running.app, Date.now() + FLOW_MS + 1);
    expect(failure(await post("/v1/auth/qr/status", { flowId: old }))).toEqual([410, "flow_expired"]);
    expect(failure(await post("/v1/auth/qr/refresh", { flowId: old }))).toEqual([410, "flow_expired"]);
    expect(failure(await p.call("POST", "/v1/auth/qr/peek", { body: { qrToken } }))).toEqual([410, "flow_expired"]);
  });

  it("QR paths take only QR flows, and the e-mail paths refuse them", async () => {
    const { email } = await confirmedAccount("mixed");
    const emailFlow = await start(svc, email);
    expect(failure(await post("/v1/auth/qr/status", { flowId: emailFlow.flowId }))).toEqual([410, "flow_expired"]);
    expect(failure(await post("/v1/auth/qr/refresh", { flowId: emailFlow.flowId }))).toEqual([410, "flow_expired"]);
    const { flowId } = await qrStart();
    for (const path of ["/v1/auth/code", "/v1/auth/approval/status", "/v1/auth/login/totp"]) {
      expect(failure(await post(path, { flowId, code: "123456" })), path).toEqual([410, "flow_expired"]);
    }
    // an e-mail login still finishes as before
    expect(await confirmByEmail(svc, emailFlow.flowId, email)).toBe("finish");
    expect((await post("/v1/auth/login/finish", { flowId: emailFlow.flowId, device, transport: "bearer" })).status).toBe(200);
  });
});

describe("bad input on the QR paths", () => {
  let p: Person;
  beforeAll(async () => {
    p = (await confirmedAccount("garbler")).p;
  });

  const token = "A".repeat(43);
  it.each([
    ["/v1/auth/qr/refresh", {}, "invalid_body"],
    ["/v1/auth/qr/refresh", "not json", "bad_json"],
    ["/v1/auth/qr/status", { flowId: 7 }, "invalid_body"],
    ["/v1/auth/qr/start", { device: newDevice }, "invalid_body"],
  ])("POST %s with %j: 400 %s", async (path, body, code) => {
    const answer = await post(path, body);
    expect(failure(answer)).toEqual([400, code]);
    expect(answer.json.error.message).toEqual(expect.any(String));
  });

  it.each([
    ["/v1/auth/qr/peek", { qrToken: "A".repeat(42) }],
    ["/v1/auth/qr/peek", { qrToken: `${"A".repeat(42)}=` }],
    ["/v1/auth/qr/approve", { qrToken: token, key: b64(randomBytes(59)) }],
    ["/v1/auth/qr/approve", { qrToken: token, key: b64(randomBytes(61)) }],
    ["/v1/auth/qr/approve", { qrToken: token, key: "not base64url!" }],
    ["/v1/auth/qr/approve", { key: b64(randomBytes(60)) }],
  ])("POST %s with %j: 400 invalid_body", async (path, body) => {
    expect(failure(await p.call("POST", path, { body }))).toEqual([400, "invalid_body"]);
  });

  it("a refused approval changes nothing", async () => {
    const { flowId, qrToken } = await qrStart();
    expect(failure(await p.call("POST", "/v1/auth/qr/approve", { body: { qrToken, key: b64(randomBytes(59)) } }))).toEqual([400, "invalid_body"]);
    expect(await svc.ok("POST", "/v1/auth/qr/status", { body: { flowId } })).toEqual({ status: "waiting" });
    await p.ok("POST", "/v1/auth/qr/approve", { body: { qrToken } });
    expect((await svc.ok("POST", "/v1/auth/qr/status", { body: { flowId } })).status).toBe("approved");
  });
});
