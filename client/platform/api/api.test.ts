import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pageEvents } from "../events";
import { BridgeDouble } from "../testing/bridge-double";
import { MemoryLocks } from "../testing/memory-locks";
import { apiError, deferred, hanging, json, scriptedFetch } from "../testing/scripted-fetch";
import type { Handler } from "../testing/scripted-fetch";
import { unwrap } from "./client";
import { ApiError, SignedOut, TimeoutError } from "./errors";
import { Session, lastSignOutKey, signedInKey } from "./session";
import { buildUrl } from "./url";

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

function setUp(handler: Handler, refreshToken: string | null = "r0") {
  const transport = scriptedFetch(handler);
  const bridge = new BridgeDouble({ apiOrigin: "https://api.x", fetch: transport, refreshToken });
  const locks = new MemoryLocks();
  const storage = memoryStorage();
  const wipes: number[] = [];
  const session = new Session({ bridge, locks, storage, wipeLocal: async () => void wipes.push(1) });
  return { transport, bridge, locks, storage, wipes, session };
}

/** A service whose resources need the access token "a<n>" of the latest refresh. */
function tokenService(extra: Handler = () => json({ ok: true })): Handler {
  let issued = 0;
  return (request) => {
    if (request.path === "/v1/auth/refresh") {
      issued++;
      return json({ accessToken: `a${issued}`, refreshToken: `r${issued}` });
    }
    if (request.headers.get("Authorization") !== `Bearer a${issued}` || issued === 0) return apiError(401, "unauthorized");
    return extra(request);
  };
}

const refreshes = (seen: { path: string }[]) => seen.filter((r) => r.path === "/v1/auth/refresh").length;

describe("URLs from path templates", () => {
  it.each([
    ["/v1/chats/{chatId}", { chatId: "a b/c" }, {}, "https://api.x/v1/chats/a%20b%2Fc"],
    ["/v1/chats/{chatId}/{rest}", { chatId: "c1" }, {}, "https://api.x/v1/chats/c1/{rest}"],
    ["/v1/inbox", {}, { after: 5, limit: null, x: undefined }, "https://api.x/v1/inbox?after=5"],
    ["/v1/users", {}, { id: ["a", "b&c"], none: [] }, "https://api.x/v1/users?id=a&id=b%26c"],
    ["/v1/search", {}, { q: "é ?" }, "https://api.x/v1/search?q=%C3%A9%20%3F"],
  ])("%s with %j and %j", (template, params, query, url) => {
    expect(buildUrl("https://api.x", template, params, query)).toBe(url);
  });
});

describe("ApiError", () => {
  it.each([
    [{ status: 400, body: { error: { code: "bad", message: "Bad thing." } } }, { code: "bad", message: "Bad thing." }],
    [{ status: 403, body: { error: { code: "invalid_password", message: "Wrong.", remaining: 2 } } }, { remaining: 2 }],
    [{ status: 500, body: "<html><body>Bad Gateway</body></html>" }, { code: "unexpected", message: "Something went wrong. Please try again." }],
    [{ status: 500, body: { message: "no error member" } }, { code: "unexpected", message: "Something went wrong. Please try again." }],
    [{ status: 429, body: {}, retryAfter: "12" }, { retryAfter: 12 }],
    [{ status: 429, body: {}, retryAfter: "0.5" }, { retryAfter: 0.5 }],
  ] as [{ status: number; body: unknown; retryAfter?: string }, object][])("%j gives %j", ({ status, body, retryAfter }, fields) => {
    const headers = new Headers(retryAfter ? { "Retry-After": retryAfter } : {});
    const error = new ApiError(status, body, headers);
    expect(error).toMatchObject({ name: "ApiError", status, ...fields });
  });

  it.each(["0", "soon", "-3", "Wed, 21 Oct 2026 07:28:00 GMT", ""])("Retry-After %j gives no retryAfter", (value) => {
    expect(new ApiError(429, {}, new Headers({ "Retry-After": value })).retryAfter).toBeUndefined();
  });

  it("comes from unwrap for an HTML error page", async () => {
    const { session } = setUp(() => new Response("<html>oops</html>", { status: 502, headers: { "Content-Type": "text/html" } }));
    const failure = await unwrap(session.apiClient().get("/v1/x")).catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "ApiError", status: 502, code: "unexpected", message: "Something went wrong. Please try again." });
  });
});

describe("requests and answers", () => {
  it("sends Accept, JSON bodies, the bearer token and the persona header", async () => {
    const { session, transport, bridge } = setUp(() => json({}));
    await session.apiClient().get("/v1/a");
    bridge.accessToken = "tok";
    await session.apiClient("p-1").post("/v1/b", { body: { x: 1 }, headers: { "X-Extra": "e" } });
    const [first, second] = transport.seen;
    expect(first!.headers.get("Accept")).toBe("application/json");
    expect(first!.headers.has("Authorization")).toBe(false);
    expect(first!.headers.has("Content-Type")).toBe(false);
    expect(second!.headers.get("Authorization")).toBe("Bearer tok");
    expect(second!.headers.get("X-Persona")).toBe("p-1");
    expect(second!.headers.get("Content-Type")).toBe("application/json");
    expect(second!.headers.get("X-Extra")).toBe("e");
    expect(second!.body).toEqual({ x: 1 });
  });

  it("sends raw bytes as they are, typed application/octet-stream", async () => {
    let seen: { type: string | null; bytes: number[] } | null = null;
    const bridge = new BridgeDouble({
      apiOrigin: "https://api.x",
      fetch: async (_input, init) => {
        seen = { type: new Headers(init?.headers).get("Content-Type"), bytes: [...new Uint8Array(await new Response(init?.body).arrayBuffer())] };
        return new Response(null, { status: 204 });
      },
    });
    const session = new Session({ bridge, locks: null, storage: null, wipeLocal: async () => undefined });
    await unwrap(session.apiClient().put("/v1/files/f/chunks/0", { bytes: Uint8Array.of(0, 255, 7) }));
    expect(seen).toEqual({ type: "application/octet-stream", bytes: [0, 255, 7] });
  });

  it.each([
    ["204", () => new Response(null, { status: 204 }), "GET", undefined],
    ["Content-Length 0", () => new Response("", { status: 200, headers: { "Content-Length": "0" } }), "GET", undefined],
    ["empty text", () => new Response("", { status: 200 }), "GET", undefined],
    ["HEAD", () => new Response(null, { status: 200 }), "HEAD", undefined],
    ["JSON", () => json({ a: [1] }), "GET", { a: [1] }],
  ] as const)("reads %s as %j", async (_name, answer, method, data) => {
    const { session } = setUp(answer);
    const result = await session.apiClient().request(method, "/v1/r");
    expect(result).toMatchObject({ ok: true, data });
  });

  it("hands error bodies back without throwing, as JSON or as text", async () => {
    const { session } = setUp((r) => (r.path === "/v1/j" ? apiError(404, "gone") : new Response("plain", { status: 503 })));
    expect(await session.apiClient().get("/v1/j")).toMatchObject({ ok: false, error: { error: { code: "gone" } } });
    expect(await session.apiClient().get("/v1/t")).toMatchObject({ ok: false, error: "plain" });
  });
});

describe("read coalescing", () => {
  it("shares one request between identical GETs, each with its own copy", async () => {
    const answer = deferred<Response>();
    const { session, transport } = setUp(() => answer.promise);
    const a = unwrap(session.apiClient().get("/v1/chats"));
    const b = unwrap(session.apiClient().get("/v1/chats"));
    answer.resolve(json({ n: 1 }));
    const [first, second] = await Promise.all([a, b]);
    expect(transport.seen).toHaveLength(1);
    expect(first).toEqual({ n: 1 });
    expect(first).not.toBe(second);
  });

  it("sends the next identical GET again once a write started meanwhile", async () => {
    const gate = deferred<Response>();
    const { session, transport } = setUp((r) => (r.method === "GET" ? gate.promise.then(() => json({})) : json({})));
    const early = session.apiClient().get("/v1/chats");
    await session.apiClient().post("/v1/chats");
    const late = session.apiClient().get("/v1/chats");
    gate.resolve(json({}));
    await Promise.all([early, late]);
    expect(transport.seen.map((r) => r.method)).toEqual(["GET", "POST", "GET"]);
  });

  it.each([
    ["/v1/files/f1/chunks/0", 2],
    ["/v1/archive/items/3", 2],
    ["/v1/chats", 1],
  ])("GET %s twice at once sends %i requests", async (path, count) => {
    const gate = deferred<void>();
    const { session, transport } = setUp(() => gate.promise.then(() => json({})));
    const calls = [session.apiClient().get(path), session.apiClient().get(path)];
    gate.resolve();
    await Promise.all(calls);
    expect(transport.seen).toHaveLength(count);
  });

  it("keeps reads of different identities apart", async () => {
    const gate = deferred<void>();
    const { session, transport } = setUp(() => gate.promise.then(() => json({})));
    const calls = [session.apiClient().get("/v1/chats"), session.apiClient("p").get("/v1/chats")];
    gate.resolve();
    await Promise.all(calls);
    expect(transport.seen).toHaveLength(2);
  });

  it("clearReadCache makes the next identical GET go to the network", async () => {
    const gate = deferred<void>();
    const { session, transport } = setUp(() => gate.promise.then(() => json({})));
    const first = session.apiClient().get("/v1/chats");
    session.clearReadCache();
    const second = session.apiClient().get("/v1/chats");
    gate.resolve();
    await Promise.all([first, second]);
    expect(transport.seen).toHaveLength(2);
  });
});

describe("answer timeout", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("fails with No answer. after 60 s and aborts the request", async () => {
    const { session, transport } = setUp(hanging);
    const call = session.apiClient().get("/v1/slow").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(transport.seen[0]!.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const failure = await call;
    expect(failure).toBeInstanceOf(TimeoutError);
    expect(failure).toMatchObject({ name: "TimeoutError", message: "No answer." });
    expect(transport.seen[0]!.signal!.aborted).toBe(true);
  });

  it("counts the body: headers in time but a body that never ends still time out", async () => {
    const { session } = setUp(() => new Response(new ReadableStream({ start: () => {} }), { status: 200 }));
    const call = session.apiClient().get("/v1/trickle").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await call).toBeInstanceOf(TimeoutError);
  });

  it("never times out file transfers", async () => {
    const answer = deferred<Response>();
    const { session } = setUp(() => answer.promise);
    let settled = false;
    const call = session.apiClient().get("/v1/files/f1").then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(settled).toBe(false);
    answer.resolve(json({}));
    await call;
    expect(settled).toBe(true);
  });
});

describe("session retry and refresh", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("after a restart the first request has no token; after the refresh it carries the new one", async () => {
    const { session, transport, bridge } = setUp(tokenService());
    await session.withSession(() => unwrap(session.apiClient().get("/v1/a")));
    const resources = transport.seen.filter((r) => r.path === "/v1/a");
    expect(resources.map((r) => r.headers.get("Authorization"))).toEqual([null, "Bearer a1"]);
    expect(transport.seen.find((r) => r.path === "/v1/auth/refresh")!.body).toEqual({ transport: "bearer", refreshToken: "r0" });
    expect(bridge.refreshToken).toBe("r1");
  });

  it("two concurrent 401s cause exactly one refresh and both calls succeed", async () => {
    const { session, transport } = setUp(tokenService());
    const call = (path: string) => session.withSession(() => unwrap(session.apiClient().get(path)));
    await expect(Promise.all([call("/v1/a"), call("/v1/b")])).resolves.toEqual([{ ok: true }, { ok: true }]);
    expect(refreshes(transport.seen)).toBe(1);
  });

  it("a late 401 after someone else's refresh retries without refreshing again", async () => {
    const slow = deferred<void>();
    const service = tokenService();
    const { session, transport } = setUp(async (r) => {
      const answer = service(r);
      if (r.path === "/v1/slow") await slow.promise;
      return answer;
    });
    const late = session.withSession(() => unwrap(session.apiClient().get("/v1/slow")));
    await session.withSession(() => unwrap(session.apiClient().get("/v1/fast")));
    slow.resolve();
    await expect(late).resolves.toEqual({ ok: true });
    expect(refreshes(transport.seen)).toBe(1);
  });

  it("without a refresh token sends no refresh and ends in SignedOut no_token with the page event", async () => {
    const { session, transport } = setUp(tokenService(), null);
    const events: unknown[] = [];
    const listener = (event: Event) => events.push((event as CustomEvent).detail);
    pageEvents.addEventListener("cv-signed-out", listener);
    const call = session.withSession(() => unwrap(session.apiClient().get("/v1/a"))).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(1_500);
    const failure = await call;
    pageEvents.removeEventListener("cv-signed-out", listener);
    expect(failure).toBeInstanceOf(SignedOut);
    expect(failure).toMatchObject({ name: "SignedOut", message: "signed out", reason: "no_token" });
    expect(events).toEqual(["no_token"]);
    expect(refreshes(transport.seen)).toBe(0);
  });

  it("retries a refresh that answered session_ended 1.5 s later and then succeeds", async () => {
    const times: number[] = [];
    let refreshCount = 0;
    const { session } = setUp((r) => {
      if (r.path === "/v1/auth/refresh") {
        times.push(Date.now());
        return ++refreshCount === 1 ? apiError(401, "session_ended") : json({ accessToken: "a1" });
      }
      return r.headers.get("Authorization") === "Bearer a1" ? json({ done: 1 }) : apiError(401, "unauthorized");
    });
    const call = session.withSession(() => unwrap(session.apiClient().get("/v1/a")));
    await vi.advanceTimersByTimeAsync(1_500);
    await expect(call).resolves.toEqual({ done: 1 });
    expect(times[1]! - times[0]!).toBe(1_500);
  });

  it("gives up after three attempts and passes the last 401 on", async () => {
    const { session, transport } = setUp((r) => (r.path === "/v1/auth/refresh" ? json({ accessToken: "a" }) : apiError(401, "nope")));
    const failure = await session.withSession(() => unwrap(session.apiClient().get("/v1/a"))).catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "ApiError", status: 401, code: "nope" });
    expect(transport.seen.filter((r) => r.path === "/v1/a")).toHaveLength(3);
    expect(refreshes(transport.seen)).toBe(2);
  });

  it("a refresh failing with 503 leaves the session alone and passes the failure on", async () => {
    const { session, bridge } = setUp((r) => (r.path === "/v1/auth/refresh" ? apiError(503, "busy") : apiError(401, "x")));
    const failure = await session.withSession(() => unwrap(session.apiClient().get("/v1/a"))).catch((e: unknown) => e);
    expect(failure).toMatchObject({ status: 503, code: "busy" });
    expect(bridge.refreshToken).toBe("r0");
  });

  it("passes non-401 failures on without refreshing", async () => {
    const { session, transport } = setUp(() => apiError(404, "not_found"));
    await expect(session.withSession(() => unwrap(session.apiClient().get("/v1/a")))).rejects.toMatchObject({ status: 404 });
    expect(refreshes(transport.seen)).toBe(0);
  });

  it("waits at most 5 s for the refresh lock held elsewhere, then refreshes without it", async () => {
    const { session, transport, locks } = setUp(tokenService());
    const held = deferred<void>();
    void locks.request("cv-session-refresh", {}, () => held.promise);
    const call = session.withSession(() => unwrap(session.apiClient().get("/v1/a")));
    await vi.advanceTimersByTimeAsync(4_999);
    expect(refreshes(transport.seen)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await expect(call).resolves.toEqual({ ok: true });
    expect(refreshes(transport.seen)).toBe(1);
    held.resolve();
  });

  it("fetchMe answers the account through the session", async () => {
    const { session } = setUp(tokenService((r) => (r.path === "/v1/accounts/me" ? json({ id: "u1", username: "ada" }) : json({}))));
    await expect(session.fetchMe()).resolves.toEqual({ id: "u1", username: "ada" });
  });
});

describe("sign-out", () => {
  it("for the user: logs out through the session, clears tokens, flags and the local store", async () => {
    const { session, transport, bridge, storage, wipes } = setUp(tokenService());
    session.markSignedIn();
    expect(storage.items.get(signedInKey)).toBe("1");
    await session.signOut();
    expect(transport.seen.filter((r) => r.path === "/v1/auth/logout").map((r) => r.body)).toEqual([{ reason: "user" }, { reason: "user" }]);
    expect(storage.items.has(signedInKey)).toBe(false);
    expect(storage.items.has(lastSignOutKey)).toBe(false);
    expect(bridge.refreshToken).toBeNull();
    expect(bridge.accessToken).toBeNull();
    expect(wipes).toEqual([1]);
  });

  it("for an ended session: one logout attempt, failure ignored, reason recorded", async () => {
    const { session, transport, storage, wipes } = setUp(() => new Response("down", { status: 500 }));
    await Promise.all([session.signOut("ended"), session.signOut("ended")]);
    expect(transport.seen.map((r) => r.path)).toEqual(["/v1/auth/logout"]);
    const recorded = JSON.parse(storage.items.get(lastSignOutKey)!) as { reason: string; at: string };
    expect(recorded.reason).toBe("ended");
    expect(new Date(recorded.at).toISOString()).toBe(recorded.at);
    expect(wipes).toEqual([1]);
  });

  it("passes a failure of a user sign-out on after cleaning up", async () => {
    const { session, wipes, bridge } = setUp(() => apiError(500, "broken"));
    bridge.accessToken = "a";
    await expect(session.signOut("user")).rejects.toMatchObject({ code: "broken" });
    expect(wipes).toEqual([1]);
    expect(bridge.accessToken).toBeNull();
  });
});
