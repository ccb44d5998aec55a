import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fromBase64, toBase64, utf8 } from "../bytes";
import { fakeWindow } from "../testing/fake-window";
import { ScriptedHost } from "../testing/scripted-host";
import { BridgeDouble } from "../testing/bridge-double";
import { describeDevice } from "./bridge";
import type { HostBridge } from "./bridge";
import { notifyNewMessage, showUnreadTotal } from "./notices";
import { HostChannel, HostCommandError } from "./channel";
import { createChannelBridge } from "./channel-bridge";
import { createHostFetch } from "./fetch";
import { createHostSocketConnect } from "./socket";

function setUp() {
  const host = new ScriptedHost();
  const channel = new HostChannel(host);
  return { host, channel };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("host channel commands", () => {
  it("answers the reply for its own id and rejects with the host's text", async () => {
    const { host, channel } = setUp();
    const first = channel.command("token_get");
    const second = channel.command("token_set", { token: "" });
    const [a, b] = host.calls;
    host.reply.emit(b!.id, false, "bad token");
    host.reply.emit(a!.id, true, "r1");
    await expect(first).resolves.toBe("r1");
    const failure = await second.catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(HostCommandError);
    expect(failure).toMatchObject({ name: "HostCommandError", message: "bad token" });
  });

  it("numbers a page load's commands, fetches and sockets apart from another page load's", () => {
    const ids = () => {
      const { host, channel } = setUp();
      void channel.command("token_get");
      channel.fetch({ method: "GET", url: "https://api.x/a", headers: [], body: null }, { head() {}, data() {}, done() {} });
      void channel.socketConnect("wss://api.x/v1/realtime", [], () => {});
      return [...host.calls, ...host.fetches, ...host.sockets].map(({ id }) => id);
    };
    const before = ids();
    const after = ids();
    for (const page of [before, after]) {
      expect(new Set(page).size).toBe(3);
      for (const id of page) expect(Number.isSafeInteger(id) && id > 0).toBe(true);
    }
    expect(after.filter((id) => before.includes(id))).toEqual([]);
  });
});

describe("hostFetch", () => {
  it("sends method, lower-case header pairs and a base64 body, and streams the answer", async () => {
    const { host, channel } = setUp();
    const answer = createHostFetch(channel)("https://api.x/v1/a", {
      method: "post",
      headers: { "Content-Type": "application/json", "X-Persona": "p1" },
      body: JSON.stringify({ a: 1 }),
    });
    await flush();
    const { id, request } = host.fetches[0]!;
    expect(request).toEqual({
      method: "POST",
      url: "https://api.x/v1/a",
      headers: [
        ["content-type", "application/json"],
        ["x-persona", "p1"],
      ],
      body: toBase64(utf8('{"a":1}')),
    });
    host.fetchHead.emit(id, 201, "Created", [["content-type", "application/json"]]);
    const response = await answer;
    host.fetchData.emit(id, toBase64(utf8('{"ok"')));
    host.fetchData.emit(id, toBase64(utf8(":true}")));
    host.fetchDone.emit(id, null);
    expect(response.status).toBe(201);
    expect(response.headers.get("Content-Type")).toBe("application/json");
    expect(response.url).toBe("https://api.x/v1/a");
    await expect(response.json()).resolves.toEqual({ ok: true });
  });

  it("sends byte bodies unchanged and no body for GET", async () => {
    const { host, channel } = setUp();
    const hostFetch = createHostFetch(channel);
    void hostFetch("https://api.x/b", { method: "PUT", body: new Uint8Array([0, 255, 1]) });
    void hostFetch("https://api.x/c");
    await flush();
    const byMethod = (method: string) => host.fetches.find((f) => f.request.method === method)!.request;
    expect(fromBase64(byMethod("PUT").body!)).toEqual(new Uint8Array([0, 255, 1]));
    expect(byMethod("GET").body).toBeNull();
  });

  it("gives a null body for 204", async () => {
    const { host, channel } = setUp();
    const answer = createHostFetch(channel)("https://api.x/d", { method: "DELETE" });
    await flush();
    host.fetchHead.emit(host.fetches[0]!.id, 204, "No Content", []);
    host.fetchDone.emit(host.fetches[0]!.id, null);
    expect((await answer).body).toBeNull();
  });

  it("fails like fetch when the host reports an error before the head", async () => {
    const { host, channel } = setUp();
    const answer = createHostFetch(channel)("https://elsewhere.x/");
    await flush();
    host.fetchDone.emit(host.fetches[0]!.id, "url not allowed: https://elsewhere.x/");
    await expect(answer).rejects.toMatchObject({ name: "TypeError", message: "url not allowed: https://elsewhere.x/" });
  });

  it("fails, and cancels, for an answer a Response cannot hold", async () => {
    const { host, channel } = setUp();
    const answer = createHostFetch(channel)("https://api.x/h");
    await flush();
    host.fetchHead.emit(host.fetches[0]!.id, 0, "", []);
    await expect(answer).rejects.toMatchObject({ name: "TypeError", message: "unusable answer (status 0)" });
    expect(host.cancelled).toEqual([host.fetches[0]!.id]);
  });

  it("cancels through the host on abort, before and during the body", async () => {
    const { host, channel } = setUp();
    const hostFetch = createHostFetch(channel);
    const early = new AbortController();
    const first = hostFetch("https://api.x/e", { signal: early.signal });
    await flush();
    early.abort();
    await expect(first).rejects.toMatchObject({ name: "AbortError" });
    expect(host.cancelled).toEqual([host.fetches[0]!.id]);

    const late = new AbortController();
    const second = hostFetch("https://api.x/f", { signal: late.signal });
    await flush();
    const id = host.fetches[1]!.id;
    host.fetchHead.emit(id, 200, "OK", []);
    const response = await second;
    host.fetchData.emit(id, toBase64(utf8("part")));
    late.abort();
    await expect(response.text()).rejects.toMatchObject({ name: "AbortError" });
    expect(host.cancelled).toContain(id);
  });

  it("rejects at once for an already aborted signal without asking the host", async () => {
    const { host, channel } = setUp();
    await expect(createHostFetch(channel)("https://api.x/g", { signal: AbortSignal.abort() })).rejects.toMatchObject({ name: "AbortError" });
    expect(host.fetches).toHaveLength(0);
  });
});

describe("host socket", () => {
  it("connects with header pairs, delivers messages from the start and disconnects", async () => {
    const { host, channel } = setUp();
    const messages: unknown[] = [];
    const opening = createHostSocketConnect(channel)("wss://api.x/v1/realtime", [["authorization", "Bearer t"]], (m) => messages.push(m));
    const { id } = host.sockets[0]!;
    host.wsMessage.emit(id, { type: "Text", data: "early" });
    host.reply.emit(id, true, null);
    const socket = await opening;
    socket.send("hello");
    socket.disconnect();
    expect(host.sent).toEqual([{ id, text: "hello" }]);
    expect(messages).toEqual([{ type: "Text", data: "early" }, { type: "Close" }]);
  });

  it("rejects with the host's text when the socket cannot open", async () => {
    const { host, channel } = setUp();
    const opening = createHostSocketConnect(channel)("wss://other.x/", [], () => {});
    host.reply.emit(host.sockets[0]!.id, false, "url not allowed: wss://other.x/");
    await expect(opening).rejects.toThrow("url not allowed: wss://other.x/");
  });
});

describe("bridge over the channel", () => {
  function bridgeWith(answer: ScriptedHost["answer"], win = fakeWindow()) {
    const { host, channel } = setUp();
    host.answer = answer;
    const bridge = createChannelBridge(channel, { apiOrigin: "https://api.x", appVersion: "1.2.3", window: win });
    return { host, bridge, win };
  }

  it.each([
    [3.7, 3],
    [-2, 0],
    [0, 0],
    [12, 12],
  ])("setBadge(%s) sends %s", async (count, sent) => {
    const { host, bridge } = bridgeWith(() => ({ ok: true, value: null }));
    await bridge.setBadge(count);
    expect(host.calls[0]).toMatchObject({ command: "set_badge", args: { count: sent } });
  });

  it("ignores failures of set_badge and token_clear and turns notify failures into false and null", async () => {
    const { bridge } = bridgeWith(() => ({ ok: false, value: "boom" }));
    await expect(bridge.setBadge(1)).resolves.toBeUndefined();
    await expect(bridge.clearTokens()).resolves.toBeUndefined();
    await expect(bridge.showNotification("t", null)).resolves.toBe(false);
    await expect(bridge.notificationsAllowed()).resolves.toBeNull();
  });

  it("passes the host's rejection of token_set on and keeps the access token in memory only", async () => {
    const { host, bridge } = bridgeWith((command) => (command === "token_set" ? { ok: false, value: "bad token" } : { ok: true, value: null }));
    await expect(bridge.storeTokens({ accessToken: "a1", refreshToken: "x".repeat(513) })).rejects.toThrow("bad token");
    expect(bridge.currentAccessToken()).toBe("a1");
    expect(host.calls.map((c) => c.command)).toEqual(["token_set"]);
    await bridge.clearTokens();
    expect(bridge.currentAccessToken()).toBeNull();
  });

  it("percent-encodes the download name into x-name and sends the bytes as base64", async () => {
    const { host, bridge } = bridgeWith(() => ({ ok: true, value: true }));
    const saved = await bridge.saveDownload(new Blob([new Uint8Array([1, 2, 3])]), "my file é.txt");
    expect(saved).toBe(true);
    expect(host.calls[0]).toMatchObject({
      command: "save_download",
      args: toBase64(new Uint8Array([1, 2, 3])),
      headers: { "x-name": "my%20file%20%C3%A9.txt" },
    });
  });

  it("imports the vault key and refuses one of the wrong size", async () => {
    const key = toBase64(new Uint8Array(32).fill(9));
    const good = bridgeWith(() => ({ ok: true, value: key })).bridge;
    const imported = await good.vaultKey();
    expect(imported.extractable).toBe(false);
    const short = bridgeWith(() => ({ ok: true, value: toBase64(new Uint8Array(16)) })).bridge;
    await expect(short.vaultKey()).rejects.toThrow("vault key has the wrong size");
  });

  it.each([
    ["readRefreshToken", (b: HostBridge) => b.readRefreshToken(), "token_get", null],
    ["openExternal", (b: HostBridge) => b.openExternal("https://nalvek.com/docs/"), "open_url", { url: "https://nalvek.com/docs/" }],
    ["openNotificationSettings", (b: HostBridge) => b.openNotificationSettings(), "open_notify_settings", null],
    ["notificationsAllowed", (b: HostBridge) => b.notificationsAllowed(), "notify_allowed", null],
    ["showNotification", (b: HostBridge) => b.showNotification("Ada", "hi"), "notify", { title: "Ada", body: "hi" }],
    ["updateStatus", (b: HostBridge) => b.updateStatus(), "update_status", null],
    ["checkForUpdate", (b: HostBridge) => b.checkForUpdate(), "update_check", null],
    ["installUpdate", (b: HostBridge) => b.installUpdate(), "update_install", null],
    ["startAtLogin.isEnabled", (b: HostBridge) => b.startAtLogin.isEnabled(), "autostart_is_enabled", null],
    ["startAtLogin.enable", (b: HostBridge) => b.startAtLogin.enable(), "autostart_enable", null],
    ["startAtLogin.disable", (b: HostBridge) => b.startAtLogin.disable(), "autostart_disable", null],
    ["storeTokens", (b: HostBridge) => b.storeTokens({ refreshToken: "r1" }), "token_set", { token: "r1" }],
  ] as const)("%s sends %s", async (_name, operation, command, args) => {
    const { host, bridge } = bridgeWith(() => ({ ok: true, value: null }));
    await operation(bridge);
    expect(host.calls.map((c) => [c.command, c.args])).toEqual([[command, args]]);
  });

  it("passes update_install's rejection on", async () => {
    const { bridge } = bridgeWith(() => ({ ok: false, value: "no update is ready" }));
    await expect(bridge.installUpdate()).rejects.toThrow("no update is ready");
  });

  it("mirrors host focus onto the page and counts it for the background test", () => {
    const { host, bridge, win } = bridgeWith(null);
    const seen: string[] = [];
    win.addEventListener("focus", () => seen.push("focus"));
    win.addEventListener("blur", () => seen.push("blur"));
    expect(bridge.isInBackground()).toBe(false);
    host.hostEvent.emit("blur", null);
    expect(bridge.isInBackground()).toBe(true);
    host.hostEvent.emit("focus", null);
    expect(seen).toEqual(["blur", "focus"]);
    win.state.hidden = true;
    expect(bridge.isInBackground()).toBe(true);
  });

  it("passes update-changed payloads on and stops after unsubscribing", () => {
    const { host, bridge } = bridgeWith(null);
    const seen: unknown[] = [];
    const stop = bridge.onUpdateChanged((status) => seen.push(status));
    host.hostEvent.emit("update-changed", { version: "2.0.0", downloaded: 0, total: null, ready: false });
    stop();
    host.hostEvent.emit("update-changed", null);
    expect(seen).toEqual([{ version: "2.0.0", downloaded: 0, total: null, ready: false }]);
  });

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Nalvek for Windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Nalvek for Mac"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Nalvek for Linux"],
    ["Something", "Nalvek for unknown system"],
  ])("describes the device for %s", (userAgent, name) => {
    expect(describeDevice(userAgent, "1.2.3")).toEqual({ name, platform: "desktop", appVersion: "1.2.3" });
  });
});

describe("presence", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("raises exactly one cv-present after two idle minutes and tracks presence", () => {
    const { channel } = setUp();
    const win = fakeWindow();
    const bridge = createChannelBridge(channel, { apiOrigin: "https://api.x", appVersion: "1", window: win });
    let present = 0;
    win.addEventListener("cv-present", () => present++);
    vi.advanceTimersByTime(120_000);
    expect(bridge.isUserPresent()).toBe(false);
    win.dispatchEvent(new Event("keydown"));
    win.dispatchEvent(new Event("keydown"));
    vi.advanceTimersByTime(1_000);
    win.dispatchEvent(new Event("pointermove"));
    expect(present).toBe(1);
    expect(bridge.isUserPresent()).toBe(true);
    win.state.coarsePointer = true;
    vi.advanceTimersByTime(120_000);
    expect(bridge.isUserPresent()).toBe(true);
  });
});

describe("new-message notices and the unread badge", () => {
  it.each([
    [false, "hidden", null],
    [true, "hidden", { title: "Nieuw bericht", body: null }],
    [true, "sender", { title: "Ada", body: null }],
    [true, "full", { title: "Ada", body: "hi there" }],
  ] as const)("in background %s with preview %s shows %j", async (background, preview, shown) => {
    const bridge = new BridgeDouble();
    bridge.background = background;
    const dutch = (text: string) => (text === "New message" ? "Nieuw bericht" : text);
    const answer = await notifyNewMessage(bridge, { chatTitle: "Ada", text: "hi there", preview }, dutch);
    expect(answer).toBe(shown !== null);
    expect(bridge.notifications).toEqual(shown ? [shown] : []);
  });

  it("writes the title and the badge", () => {
    const bridge = new BridgeDouble();
    const doc = { title: "" };
    showUnreadTotal(bridge, doc, 4);
    expect(doc.title).toBe("(4) Nalvek");
    showUnreadTotal(bridge, doc, 0);
    expect(doc.title).toBe("Nalvek");
    expect(bridge.badges).toEqual([4, 0]);
  });
});
