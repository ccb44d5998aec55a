import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { TestService, type Person } from "./harness.ts";
import { logIn, newcomer, signUp, start } from "./signin-kit.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
  await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000, powDifficulty: 4 } });
});
afterAll(() => svc.stop());

const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];
const entry = async (viewer: Person, id: string) => ((await viewer.ok("GET", "/v1/sessions")).sessions as any[]).find((s) => s.id === id);

/** An account's first, confirmed device and a second one that logged in by e-mail code, unconfirmed. */
async function newLogin(label: string): Promise<{ old: Person; fresh: Person; email: string }> {
  const { email, username } = newcomer(label);
  const old = await signUp(svc, email, username);
  return { old, fresh: (await logIn(svc, email)).person, email };
}

describe("session confirmation", () => {
  it("a new login waits for an answer; a confirmed device's “It’s me” confirms it", async () => {
    const { old, fresh, email } = await newLogin("confirmer");
    expect(await entry(old, fresh.sessionId)).toMatchObject({ current: false, confirmed: false, needsAnswer: true });
    expect(await entry(fresh, fresh.sessionId)).toMatchObject({ current: true, confirmed: false, needsAnswer: true });
    expect(await entry(fresh, old.sessionId)).toMatchObject({ current: false, confirmed: true, needsAnswer: false });

    expect((await old.call("POST", `/v1/sessions/${fresh.sessionId}/confirm`)).status).toBe(204);
    expect(await entry(fresh, fresh.sessionId)).toMatchObject({ confirmed: true, needsAnswer: false });
    expect(await fresh.ok("GET", "/v1/accounts/me")).toMatchObject({ confirmed: true });
    // confirmed, it may now answer for others
    const third = (await logIn(svc, email)).person;
    expect((await fresh.call("POST", `/v1/sessions/${third.sessionId}/confirm`)).status).toBe(204);
  });

  it("with no confirmed device to answer, no login waits for one", async () => {
    const made = await svc.account(newcomer("lonely").username, { confirmed: false });
    expect(await entry(made, made.sessionId)).toMatchObject({ confirmed: false, needsAnswer: false });
  });

  it("“End session” ends the new login: its tokens and socket stop, and a notice says a login was denied", async () => {
    const { old, fresh } = await newLogin("denier");
    const socket = await svc.socket(fresh.accessToken);
    const closed = new Promise((done) => socket.ws.once("close", done));
    expect((await old.call("POST", `/v1/sessions/${fresh.sessionId}/deny`)).status).toBe(204);
    await closed;
    expect((await fresh.call("GET", "/v1/accounts/me")).status).toBe(401);
    expect(failure(await svc.call("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: fresh.refreshToken } }))).toEqual([401, "session_ended"]);
    expect(await entry(old, fresh.sessionId)).toBeUndefined();
    expect(((await old.ok("GET", "/v1/sessions/events")).events as any[]).map((e) => e.kind)).toEqual(["login_denied", "new_login"]);
    expect(failure(await old.call("POST", `/v1/sessions/${fresh.sessionId}/deny`))).toEqual([404, "session_not_found"]);
  });

  it.each(["confirm", "deny"])("%s: only a confirmed device of the account, for another of its sessions", async (action) => {
    const { old, fresh, email } = await newLogin(`only${action}`);
    const other = (await logIn(svc, email)).person;
    const stranger = await signUp(svc, `x${email}`, `x${newcomer("stranger").username}`);
    expect(failure(await fresh.call("POST", `/v1/sessions/${other.sessionId}/${action}`))).toEqual([403, "not_confirmed"]);
    expect(failure(await stranger.call("POST", `/v1/sessions/${other.sessionId}/${action}`))).toEqual([404, "session_not_found"]);
    expect(failure(await old.call("POST", `/v1/sessions/${old.sessionId}/${action}`))).toEqual([409, "own_session"]);
    expect(failure(await old.call("POST", `/v1/sessions/${crypto.randomUUID()}/${action}`))).toEqual([404, "session_not_found"]);
    expect(failure(await old.call("POST", `/v1/sessions/${other.sessionId}/${action}`, { body: "{oops" }))).toEqual([400, "bad_json"]);
    // none of that changed the session
    expect(await entry(old, other.sessionId)).toMatchObject({ confirmed: false });
  });
});

describe("nudges on the realtime channel", () => {
  const official = (f: any) => f.type === "official";

  it("a confirmed device hears of a new login and of an approval asked; the new device hears of its confirmation", async () => {
    const { email, username } = newcomer("nudged");
    const old = await signUp(svc, email, username);
    const oldSocket = await svc.socket(old.accessToken);
    const fresh = (await logIn(svc, email)).person;
    await oldSocket.until(official);

    const { flowId } = await start(svc, email);
    await svc.ok("POST", "/v1/auth/approval/ask", { body: { flowId } });
    await oldSocket.until(official, 2);

    const freshSocket = await svc.socket(fresh.accessToken);
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    await freshSocket.until(official);
    oldSocket.close();
    freshSocket.close();
  });
});
