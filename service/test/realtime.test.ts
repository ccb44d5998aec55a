import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { TestService, b64, type Person, type Realtime } from "./harness.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

let n = 0;
const pair = () => svc.pair(`rta${++n}`, `rtb${n}`);

const settle = () => new Promise((r) => setTimeout(r, 150));

describe("realtime", () => {
  const closed = (r: Realtime) =>
    new Promise<void>((done, fail) => {
      const late = setTimeout(() => fail(new Error("the socket stayed open")), 3000);
      r.ws.once("close", () => {
        clearTimeout(late);
        done();
      });
    });

  it("refuses a socket without a valid bearer token", async () => {
    await expect(svc.socket("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")).rejects.toThrow(/401/);
    await expect(svc.socket("")).rejects.toThrow(/401/);
  });

  it("lets one session hold 8 sockets at once", async () => {
    const a = await svc.account(`rtmany${++n}`);
    const open = await Promise.all(Array.from({ length: 8 }, () => svc.socket(a.accessToken)));
    await expect(svc.socket(a.accessToken)).rejects.toThrow(/429.*too_many_sockets/);
    // another session of the account has its own 8
    const other = await svc.socket((await a.otherSession()).accessToken);
    const gone = closed(open[0]!);
    open[0]!.close();
    await gone;
    await settle();
    open.push(await svc.socket(a.accessToken));
    [...open, other].forEach((r) => r.close());
  });

  it("announces an inbox item only to the session whose device it is for, with prev", async () => {
    const { a, b, chatId } = await pair();
    const stranger = await svc.account(`rtc${n}`);
    const [ra, rb, rs] = await Promise.all([svc.socket(a.accessToken), svc.socket(b.accessToken), svc.socket(stranger.accessToken)]);
    const { messageId } = await a.send(chatId);
    const [frame] = await rb.until((f) => f.type === "inbox");
    expect(frame).toEqual({ type: "inbox", item: expect.objectContaining({ seq: 2, device: b.deviceId, kind: "app", chatId, messageId }), prev: 1 });
    await settle();
    expect(ra.frames.filter((f) => f.type === "inbox")).toEqual([]);
    expect(rs.frames).toEqual([]);
    [ra, rb, rs].forEach((r) => r.close());
  });

  it("carries the items of the account's anonymous-profile devices over the account's socket", async () => {
    const owner = await svc.account(`rtowner${++n}`);
    const target = await svc.account(`rttarget${n}`);
    await owner.register();
    await target.register();
    const persona = await owner.ok("POST", "/v1/anonymous", { body: { username: `rttarget${n}` } });
    const personaDevice = await owner.register(persona.id);
    const chat = await owner.ok("POST", "/v1/chats/direct", { body: { userId: target.userId }, persona: persona.id });
    const rt = await svc.socket(owner.accessToken);
    await owner.ok("POST", "/v1/messages/commit", {
      body: { chatId: chat.id, epoch: 0, payload: "AAAA", addDevices: [target.deviceId], welcomes: [{ deviceId: target.deviceId, payload: "AAAA" }] },
      persona: persona.id,
    });
    await target.send(chat.id);
    const [frame] = await rt.until((f) => f.type === "inbox");
    expect(frame.item).toMatchObject({ device: personaDevice, kind: "app", chatId: chat.id });
    rt.close();
  });

  it("relays ephemeral frames unchanged to the chat's other connected member devices, storing nothing", async () => {
    const { a, b, chatId } = await pair();
    const bLaptop = await b.otherSession();
    await bLaptop.register();
    const outsider = await svc.account(`rtout${n}`);
    const [ra, rb, rl, ro] = await Promise.all([svc.socket(a.accessToken), svc.socket(b.accessToken), svc.socket(bLaptop.accessToken), svc.socket(outsider.accessToken)]);
    const payload = b64(Buffer.from("sealed typing indicator"));
    ra.send({ type: "ephemeral", chatId, payload });
    const [frame] = await rb.until((f) => f.type === "ephemeral");
    expect(frame).toEqual({ type: "ephemeral", chatId, payload });
    await settle();
    // not to the sender, not to a device outside the group, not to other people
    expect(ra.frames).toEqual([]);
    expect(rl.frames).toEqual([]);
    expect(ro.frames).toEqual([]);
    expect(await b.inbox(1)).toEqual([]);

    // a socket with no member device in the chat cannot inject frames
    ro.send({ type: "ephemeral", chatId, payload });
    rl.send({ type: "ephemeral", chatId, payload });
    ra.send({ type: "ephemeral", chatId, payload: "not base64url!" });
    ra.send("{not json");
    await settle();
    expect(rb.frames).toHaveLength(1);
    [ra, rb, rl, ro].forEach((r) => r.close());
  });

  it("sends official-channel events to every connected account", async () => {
    const a = await svc.account(`rtoff${++n}`);
    const rt = await svc.socket(a.accessToken);
    await svc.ok("POST", "/v1/dev/official", { body: { text: "Welcome to Nalvek" } });
    await rt.until((f) => f.type === "official");
    expect((await a.ok("GET", "/v1/official")).posts[0]).toMatchObject({ text: "Welcome to Nalvek" });
    rt.close();
  });

  it.each([
    ["logging out", async (p: Person) => void (await p.ok("POST", "/v1/auth/logout", { body: {} }))],
    ["another session deleting it", async (p: Person) => void (await (await p.otherSession()).ok("DELETE", `/v1/sessions/${p.sessionId}`))],
    [
      "a replayed refresh token",
      async (p: Person) => {
        const fresh = await svc.ok("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: p.refreshToken } });
        // the holder moves on to the new pair; only then is the old token a stolen copy
        await svc.ok("GET", "/v1/accounts/me", { token: fresh.accessToken });
        const replay = await svc.call("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: p.refreshToken } });
        expect(replay.json.error.code).toBe("session_ended");
      },
    ],
  ])("closes the session's sockets when it ends by %s, and nothing reaches them afterwards", async (_way, end) => {
    const { a, b, chatId } = await pair();
    const [first, second] = [await svc.socket(b.accessToken), await svc.socket(b.accessToken)];
    const gone = Promise.all([closed(first), closed(second)]);
    await end(b);
    await gone;
    await a.send(chatId);
    await settle();
    expect([...first.frames, ...second.frames]).toEqual([]);
  });

  it("the development reset drops an account's sockets", async () => {
    const b = await svc.account(`rtreset${++n}`);
    const rb = await svc.socket(b.accessToken);
    const bClosed = closed(rb);
    expect(await svc.ok("POST", "/v1/dev/realtime/reset", { body: { userId: b.userId } })).toEqual({ closed: 1 });
    await bClosed;
  });
});
