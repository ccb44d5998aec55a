import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { seal } from "../aead";
import { toBase64Url, utf8 } from "../bytes";
import type { HostSocketMessage } from "../host/protocol";
import type { HostSocketConnect } from "../host/socket";
import { RealtimeChannel, realtimeUrl } from "./channel";
import type { RealtimeHandlers } from "./channel";

interface FakeSocket {
  url: string;
  headers: [string, string][];
  sent: string[];
  disconnected: boolean;
  open(): void;
  fail(): void;
  frame(value: unknown): void;
  close(): void;
}

function fakeSockets() {
  const sockets: FakeSocket[] = [];
  const connect: HostSocketConnect = (url, headers, onMessage: (m: HostSocketMessage) => void) =>
    new Promise((resolve, reject) => {
      const socket: FakeSocket = {
        url,
        headers,
        sent: [],
        disconnected: false,
        open: () =>
          resolve({
            send: (text) => socket.sent.push(text),
            disconnect: () => {
              socket.disconnected = true;
              onMessage({ type: "Close" });
            },
          }),
        fail: () => reject(new Error("connection refused")),
        frame: (value) => onMessage({ type: "Text", data: typeof value === "string" ? value : JSON.stringify(value) }),
        close: () => onMessage({ type: "Close" }),
      };
      sockets.push(socket);
    });
  return { sockets, connect };
}

const setImmediateReal = globalThis.setImmediate;
const secret = (fill: number) => new Uint8Array(32).fill(fill);

function setUp(options: { typing?: boolean } = {}) {
  const { sockets, connect } = fakeSockets();
  const events = new EventTarget();
  const calls = { clearReadCache: 0, refreshPrivacy: [] as boolean[], exports: 0, fetchMe: 0 };
  const state = { typing: options.typing ?? true, secret: secret(1) };
  const channel = new RealtimeChannel({
    apiOrigin: () => "https://api.x",
    accessToken: () => "tok",
    connectSocket: connect,
    fetchMe: async () => void calls.fetchMe++,
    clearReadCache: () => void calls.clearReadCache++,
    refreshPrivacy: (force) => void calls.refreshPrivacy.push(force),
    typingIndicators: () => state.typing,
    exportTypingSecret: async () => {
      calls.exports++;
      return new Uint8Array(state.secret);
    },
    events,
  });
  const seen = { inbox: [] as unknown[][], typing: [] as string[][], official: 0 };
  const handlers: RealtimeHandlers = {
    onInbox: (...args) => void seen.inbox.push(args),
    onTyping: (chatId, userId) => void seen.typing.push([chatId, userId]),
    onOfficial: () => void seen.official++,
  };
  return { channel, sockets, events, calls, state, seen, handlers };
}

/** A started channel whose socket is open, with the counts of opening itself cleared. */
async function openChannel(options?: { typing?: boolean }) {
  const context = setUp(options);
  context.channel.start(context.handlers);
  await vi.advanceTimersByTimeAsync(0);
  context.sockets[0]!.open();
  await vi.advanceTimersByTimeAsync(0);
  context.seen.inbox.length = 0;
  context.calls.clearReadCache = 0;
  return context;
}

async function typingPayload(fill: number, chatId: string, body: unknown): Promise<string> {
  const key = await crypto.subtle.importKey("raw", secret(fill), "AES-GCM", false, ["encrypt"]);
  return toBase64Url(await seal(key, utf8(JSON.stringify(body)), utf8(`corvane typing v1 ${chatId}`)));
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("connecting", () => {
  it("turns the API origin into the socket URL", () => {
    expect(realtimeUrl("https://api.x")).toBe("wss://api.x/v1/realtime");
    expect(realtimeUrl("http://127.0.0.1:8443")).toBe("ws://127.0.0.1:8443/v1/realtime");
  });

  it("refreshes the session, connects with the bearer header and starts a full read on open", async () => {
    const { channel, sockets, calls, seen, handlers } = setUp();
    channel.start(handlers);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.fetchMe).toBe(1);
    expect(sockets[0]).toMatchObject({ url: "wss://api.x/v1/realtime", headers: [["Authorization", "Bearer tok"]] });
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.clearReadCache).toBe(1);
    expect(calls.refreshPrivacy).toEqual([true]);
    expect(seen.inbox).toEqual([[]]);
    expect(seen.official).toBe(1);
    channel.stop();
  });

  it("waits 1, 2, 4, 8, 16, then 30 s between failed attempts", async () => {
    const { channel, sockets, handlers } = setUp();
    channel.start(handlers);
    await vi.advanceTimersByTimeAsync(0);
    const waits: number[] = [];
    for (let failure = 0; failure < 7; failure++) {
      sockets[failure]!.fail();
      let waited = 0;
      while (sockets.length === failure + 1) {
        await vi.advanceTimersByTimeAsync(1_000);
        waited += 1_000;
      }
      waits.push(waited / 1000);
    }
    expect(waits).toEqual([1, 2, 4, 8, 16, 30, 30]);
    channel.stop();
  });

  it("reconnects at once when the page goes online during a 16 s wait", async () => {
    const { channel, sockets, events, handlers } = setUp();
    channel.start(handlers);
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(0);
      sockets[i]!.fail();
      await vi.advanceTimersByTimeAsync(1_000 * 2 ** i);
    }
    await vi.advanceTimersByTimeAsync(0);
    sockets[5]!.fail();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(sockets).toHaveLength(6);
    events.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets).toHaveLength(7);
    channel.stop();
  });

  it("gives up on a socket that takes over 30 s and closes it when it opens late", async () => {
    const { channel, sockets, seen, handlers } = setUp();
    channel.start(handlers);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sockets).toHaveLength(2);
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets[0]!.disconnected).toBe(true);
    expect(seen.inbox).toEqual([]);
    channel.stop();
  });

  it("reconnects after the service closes the socket, and not after stop", async () => {
    const { channel, sockets, seen, handlers } = setUp();
    channel.start(handlers);
    await vi.advanceTimersByTimeAsync(0);
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    sockets[0]!.close();
    await vi.advanceTimersByTimeAsync(1_000);
    sockets[1]!.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.inbox).toEqual([[], []]);
    channel.stop();
    expect(sockets[1]!.disconnected).toBe(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sockets).toHaveLength(2);
  });

  it("restarts when the watchdog sees a gap of more than 180 s", async () => {
    const { channel, sockets, handlers } = setUp();
    channel.start(handlers);
    await vi.advanceTimersByTimeAsync(0);
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(100_000);
    expect(sockets).toHaveLength(1);
    vi.setSystemTime(Date.now() + 3_600_000);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sockets[0]!.disconnected).toBe(true);
    expect(sockets).toHaveLength(2);
    channel.stop();
  });
});

describe("frames", () => {
  it.each([
    [{ type: "inbox", item: { seq: 4, kind: "message" }, prev: 3 }, 1, [[{ seq: 4, kind: "message" }, 3]]],
    [{ type: "inbox", item: { seq: 4 } }, 1, [[{ seq: 4 }, 0]]],
    [{ type: "inbox", item: { seq: "4" } }, 1, [[]]],
    [{ type: "inbox" }, 1, [[]]],
    [{ type: "profile-changed" }, 1, []],
    [{ type: "ephemeral", chatId: "c", payload: "AAAA" }, 0, []],
    ["not json", 0, []],
  ])("%j clears the read cache %i times and reports %j", async (frame, clears, inbox) => {
    const { channel, sockets, calls, seen } = await openChannel();
    sockets[0]!.frame(frame);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.clearReadCache).toBe(clears);
    expect(seen.inbox).toEqual(inbox);
    channel.stop();
  });

  it("passes official frames on", async () => {
    const { channel, sockets, seen } = await openChannel();
    sockets[0]!.frame({ type: "official" });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.official).toBe(2);
    channel.stop();
  });
});

describe("typing indicators", () => {
  it("sends one indicator for two keystrokes a second apart, sealed under the chat's typing key", async () => {
    const { channel, sockets, state } = await openChannel();
    await channel.sendTyping("chat-1", "user-1");
    await vi.advanceTimersByTimeAsync(1_000);
    await channel.sendTyping("chat-1", "user-1");
    expect(sockets[0]!.sent).toHaveLength(1);
    const frame = JSON.parse(sockets[0]!.sent[0]!) as Record<string, string>;
    expect(Object.keys(frame)).toEqual(["type", "chatId", "payload"]);
    expect(frame).toMatchObject({ type: "ephemeral", chatId: "chat-1" });

    // A second channel with the same group secret reads it back.
    const reader = setUp();
    reader.state.secret = state.secret;
    reader.channel.start(reader.handlers);
    await vi.advanceTimersByTimeAsync(0);
    reader.sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    reader.sockets[0]!.frame(frame);
    await vi.waitFor(() => expect(reader.seen.typing).toEqual([["chat-1", "user-1"]]));

    await vi.advanceTimersByTimeAsync(2_000);
    await channel.sendTyping("chat-2", "user-1");
    expect(sockets[0]!.sent).toHaveLength(2);
    channel.stop();
    reader.channel.stop();
  });

  it("sends nothing when the setting is off or there is no socket", async () => {
    const off = await openChannel({ typing: false });
    await off.channel.sendTyping("chat-1", "user-1");
    expect(off.sockets[0]!.sent).toEqual([]);
    off.channel.stop();
    const closed = setUp();
    await closed.channel.sendTyping("chat-1", "user-1");
    expect(closed.calls.exports).toBe(0);
  });

  it("replaces a stale cached key with a fresh export and ignores what neither key opens", async () => {
    const { channel, sockets, state, seen, calls } = await openChannel();
    const receive = async (fill: number, chatId: string, user: string, expected: { exports: number; typing: string[][] }) => {
      sockets[0]!.frame({ type: "ephemeral", chatId, payload: await typingPayload(fill, "c1", { t: "typing", u: user }) });
      await vi.waitFor(() => expect({ exports: calls.exports, typing: seen.typing }).toEqual(expected));
    };
    await receive(1, "c1", "u2", { exports: 1, typing: [["c1", "u2"]] });
    state.secret = secret(2);
    await receive(2, "c1", "u3", { exports: 2, typing: [["c1", "u2"], ["c1", "u3"]] });
    await receive(9, "c1", "u4", { exports: 3, typing: [["c1", "u2"], ["c1", "u3"]] });
    await receive(2, "c2", "u5", { exports: 4, typing: [["c1", "u2"], ["c1", "u3"]] });
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediateReal(resolve));
    channel.dropTypingKeys();
    await receive(2, "c1", "u6", { exports: 5, typing: [["c1", "u2"], ["c1", "u3"], ["c1", "u6"]] });
    channel.stop();
  });

  it("does not report typing when the user turned indicators off, nor other kinds of indicator", async () => {
    const { channel, sockets, state, seen } = await openChannel();
    sockets[0]!.frame({ type: "ephemeral", chatId: "c1", payload: await typingPayload(1, "c1", { t: "recording", u: "u2" }) });
    await new Promise((resolve) => setImmediateReal(resolve));
    state.typing = false;
    sockets[0]!.frame({ type: "ephemeral", chatId: "c1", payload: await typingPayload(1, "c1", { t: "typing", u: "u2" }) });
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediateReal(resolve));
    expect(seen.typing).toEqual([]);
    channel.stop();
  });
});
