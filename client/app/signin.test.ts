// The sign-in page's state machine over a scripted service: the edges the development service
// does not produce at will (a refused approval, "password" as next, a 429 with its wait, a flow
// that expires, an abort in the middle of a proof of work). The flows themselves run against the
// real service in signin.service.test.ts.
import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, test, vi } from "vitest";
import { openWithRecoveryKey } from "../account/history-key";
import { ApiError } from "../platform/api/errors";
import { HostCommandError } from "../platform/host/channel";
import { createPlatform } from "../platform/start";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { MemoryLocks } from "../platform/testing/memory-locks";
import { loadNodeCore } from "../platform/testing/node-core";
import { apiError, json, scriptedFetch } from "../platform/testing/scripted-fetch";
import type { SeenRequest } from "../platform/testing/scripted-fetch";
import { connectionFailed, loginRefused } from "./account-texts";
import type { SignInPage } from "./signin";
import { createSignInPage, failureText } from "./signin";
import { savedLoginUnreadable } from "./saved-login";
import { MemoryStorage } from "./testing/app-page";

const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0";

type Route = (request: SeenRequest) => Response | Promise<Response>;

/** A page over a service whose answers the test scripts by path; unscripted paths answer 200 {}. */
function openPage(routes: Record<string, Route> = {}, options: { signedIn?: boolean; refreshToken?: string } = {}) {
  let challenges = 0;
  const standard: Record<string, Route> = {
    // The QR step's own flow starts as the page opens; only the email flow's challenges are counted.
    "/v1/pow/challenge": (request) =>
      json({ challenge: (request.body as { purpose?: string }).purpose === "qr" ? "qr-challenge" : `challenge-${++challenges}`, difficulty: 3 }),
    "/v1/auth/start": () => json({ flowId: `flow-${challenges}`, number: 42 }),
    "/v1/auth/login/finish": () => json({ session: { accessToken: "access", refreshToken: "refresh" }, user: { id: "user-1" }, confirmed: false }),
    "/v1/auth/refresh": () => apiError(401, "signed_out"),
  };
  const transport = scriptedFetch((request) => (routes[request.path] ?? standard[request.path] ?? (() => json({})))(request));
  const bridge = new BridgeDouble({ fetch: transport, refreshToken: options.refreshToken ?? null });
  const storage = new MemoryStorage();
  if (options.signedIn) storage.setItem("nalvek.signed-in", "1");
  const platform = createPlatform(bridge, { factory: new IDBFactory(), locks: new MemoryLocks(), storage, channel: null, loadCore: loadNodeCore });
  const replaced: string[] = [];
  const assigned: string[] = [];
  const copied: string[] = [];
  const page = createSignInPage({
    platform: async () => platform,
    loadCore: loadNodeCore,
    storage,
    userAgent: linuxAgent,
    clipboard: { writeText: async (text) => void copied.push(text) },
    replace: (path) => void replaced.push(path),
    assign: (path) => void assigned.push(path),
  });
  pages.push(page);
  const calls = (path: string) => transport.seen.filter((r) => r.path === path);
  const loginChallenges = () => calls("/v1/pow/challenge").filter((r) => (r.body as { purpose?: string }).purpose === "login");
  return { page, transport, bridge, platform, replaced, assigned, copied, calls, loginChallenges };
}

const pages: SignInPage[] = [];
afterEach(() => {
  for (const page of pages.splice(0)) page.stop();
  vi.useRealTimers();
});

async function atCode(routes: Record<string, Route> = {}) {
  const opened = openPage(routes);
  opened.page.useEmail();
  await opened.page.submitEmail("me@example.com");
  expect(opened.page.step.value).toBe("code");
  return opened;
}

describe("failure texts", () => {
  const retryAfter = (seconds: string | null) => new Headers(seconds === null ? {} : { "Retry-After": seconds });
  const body = { error: { code: "too_many", message: "Too many codes." } };
  test.each([
    { what: "a 429 with Retry-After 61", failure: new ApiError(429, body, retryAfter("61")), shown: { text: "Too many codes.", retryMinutes: 2 } },
    { what: "a 429 with Retry-After 60", failure: new ApiError(429, body, retryAfter("60")), shown: { text: "Too many codes.", retryMinutes: 1 } },
    { what: "a 429 without Retry-After", failure: new ApiError(429, body, retryAfter(null)), shown: { text: "Too many codes.", retryMinutes: null } },
    {
      what: "another status with Retry-After",
      failure: new ApiError(503, body, retryAfter("61")),
      shown: { text: "Too many codes.", retryMinutes: null },
    },
    { what: "an abort", failure: new DOMException("Cancelled", "AbortError"), shown: null },
    { what: "a network failure", failure: new TypeError("Failed to fetch"), shown: { text: connectionFailed, retryMinutes: null } },
  ])("$what", ({ failure, shown }) => {
    expect(failureText(failure)).toEqual(shown);
  });
});

describe("opening the page", () => {
  test("a device signed in before shows only the spinner and goes to its chats without asking the service", async () => {
    const { page, replaced, transport } = openPage({}, { signedIn: true });
    expect(page.openingChats.value).toBe(true);
    expect(replaced).toEqual(["/chats/"]);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(transport.seen).toEqual([]);
  });

  test("a session the host still holds leads to the chats, unless the user has begun to sign in", async () => {
    const me = () => json({ id: "user-1", username: "me" });
    const refresh = () => json({ accessToken: "a", refreshToken: "r2" });
    const idle = openPage({ "/v1/accounts/me": me, "/v1/auth/refresh": refresh }, { refreshToken: "r1" });
    await vi.waitFor(() => expect(idle.replaced).toEqual(["/chats/"]));
    expect(idle.page.openingChats.value).toBe(false);

    let answer!: () => void;
    const late = openPage(
      { "/v1/accounts/me": () => new Promise((resolve) => (answer = () => resolve(me()))), "/v1/auth/refresh": refresh },
      { refreshToken: "r1" },
    );
    late.page.useEmail();
    await late.page.submitEmail("me@example.com");
    await vi.waitFor(() => expect(answer).toBeDefined());
    answer();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(late.replaced).toEqual([]);
  });
});

describe("opening with a saved login that cannot be checked", () => {
  const me = () => json({ id: "user-1", username: "me" });
  const refresh = () => json({ accessToken: "a", refreshToken: "r2" });
  const storeDown = () => Promise.reject(new HostCommandError("Timeout was reached"));

  test.each([
    { what: "a credential store that does not answer", down: "store", shown: savedLoginUnreadable },
    { what: "a service that cannot be reached", down: "service", shown: connectionFailed },
  ])("$what shows why with Try again, deletes nothing, and the chats open once it answers", async ({ down, shown }) => {
    let failing = true;
    const unreachable = (answer: () => Response) => () =>
      failing && down === "service" ? Promise.reject(new TypeError("Failed to fetch")) : answer();
    const opened = openPage({ "/v1/accounts/me": unreachable(me), "/v1/auth/refresh": unreachable(refresh) }, { refreshToken: "r1" });
    const { bridge, page } = opened;
    const read = bridge.readRefreshToken.bind(bridge);
    bridge.readRefreshToken = () => (failing && down === "store" ? storeDown() : read());

    await vi.waitFor(() => expect(page.startFailure.value).toBe(shown));
    expect([opened.replaced, page.step.value, bridge.refreshToken]).toEqual([[], "qr", "r1"]);
    expect(opened.calls("/v1/auth/logout")).toEqual([]);

    failing = false;
    page.retryStart();
    expect(page.startFailure.value).toBeNull();
    await vi.waitFor(() => expect(opened.replaced).toEqual(["/chats/"]));
  });

  test.each([
    { what: "no saved login", refreshToken: undefined, refreshAnswer: refresh },
    { what: "a saved login the service ended", refreshToken: "r1", refreshAnswer: () => apiError(401, "session_ended") },
  ])("$what gets the sign-in form", async ({ refreshToken, refreshAnswer }) => {
    const opened = openPage({ "/v1/accounts/me": () => apiError(401, "unauthorized"), "/v1/auth/refresh": refreshAnswer }, { refreshToken });
    await new Promise((resolve) => setTimeout(resolve, refreshToken ? 1_700 : 20));
    expect([opened.page.startFailure.value, opened.replaced]).toEqual([null, []]);
    if (!refreshToken) expect(opened.calls("/v1/accounts/me")).toEqual([]);
  });

  test("a failure found after the user began to sign in leaves the form", async () => {
    const opened = openPage({}, { refreshToken: "r1" });
    let fail!: () => void;
    opened.bridge.readRefreshToken = () => new Promise((_resolve, reject) => (fail = () => reject(new HostCommandError("Timeout was reached"))));
    opened.page.useEmail();
    await opened.page.submitEmail("me@example.com");
    await vi.waitFor(() => expect(fail).toBeDefined());
    fail();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect([opened.page.startFailure.value, opened.page.step.value]).toEqual([null, "code"]);
  });
});

describe("the email flow", () => {
  test("the start sends the address, the solved challenge and this device; the code step follows", async () => {
    const { page, calls, loginChallenges } = await atCode();
    const [start] = calls("/v1/auth/start");
    expect(start?.body).toEqual({
      email: "me@example.com",
      pow: { challenge: "challenge-1", nonce: expect.stringMatching(/^(0|[1-9]\d*)$/) },
      device: { name: "Nalvek for Linux", platform: "desktop", appVersion: "0.0.0-test" },
    });
    expect([page.method.value, page.number.value, page.resendCountdown.value, page.email.value]).toEqual(["choose", 42, 60, "me@example.com"]);
    expect(loginChallenges()).toHaveLength(1);
  });

  test("going back during the proof of work cancels it without an error; no flow starts", async () => {
    const { page, calls } = openPage({ "/v1/pow/challenge": () => json({ challenge: "hard", difficulty: 40 }) });
    page.useEmail();
    const submitted = page.submitEmail("me@example.com");
    await vi.waitFor(() => expect(page.busy.value).toBe("Checking this device…"));
    await new Promise((resolve) => setTimeout(resolve, 50));
    page.backToQr();
    await submitted;
    expect([page.step.value, page.busy.value, page.error.value]).toEqual(["qr", null, null]);
    expect(calls("/v1/auth/start")).toEqual([]);
  });

  test("a second Code by email in one flow starts a new flow (a new proof of work) before asking for the code", async () => {
    const { page, calls, loginChallenges } = await atCode();
    await page.choose("email");
    expect(calls("/v1/auth/code/email").map((r) => r.body)).toEqual([{ flowId: "flow-1", email: "me@example.com" }]);
    page.otherWays();
    await page.choose("email");
    expect(loginChallenges()).toHaveLength(2);
    expect(calls("/v1/auth/code/email").map((r) => r.body)).toEqual([
      { flowId: "flow-1", email: "me@example.com" },
      { flowId: "flow-2", email: "me@example.com" },
    ]);
    expect(page.method.value).toBe("email");
  });

  test("a wrong code empties the input and keeps the step; six typed digits submit by themselves", async () => {
    const { page, calls } = await atCode({ "/v1/auth/code": () => apiError(400, "wrong_code", "That code is not right.") });
    await page.choose("email");
    page.typeCode("12a3 45");
    expect(page.code.value).toBe("12345");
    expect(calls("/v1/auth/code")).toEqual([]);
    page.typeCode("1234567");
    await vi.waitFor(() => expect(page.busy.value).toBeNull());
    expect(calls("/v1/auth/code").map((r) => r.body)).toEqual([{ flowId: "flow-1", code: "123456" }]);
    expect([page.step.value, page.method.value, page.code.value]).toEqual(["code", "email", ""]);
    expect(page.error.value).toEqual({ text: "That code is not right.", retryMinutes: null });
  });

  test("next 'password' finishes the login: tokens to the host, a vault without history key, then the chats", async () => {
    const { page, bridge, platform, assigned, calls } = await atCode({ "/v1/auth/code": () => json({ next: "password", flowId: "flow-9" }) });
    await page.choose("app");
    page.typeCode("123456");
    await vi.waitFor(() => expect(assigned).toEqual(["/chats/"]));
    expect(calls("/v1/auth/login/finish")[0]?.body).toEqual({
      flowId: "flow-9",
      device: { name: "Nalvek for Linux", platform: "desktop", appVersion: "0.0.0-test" },
      transport: "bearer",
    });
    expect([bridge.accessToken, bridge.refreshToken]).toEqual(["access", "refresh"]);
    expect(await platform.vault.open("user-1")).toBe("unlocked");
    expect((await platform.vault.read()).historyKey).toBeNull();
  });

  test("a flow that expired returns to the email step with the service's message", async () => {
    const { page } = await atCode({ "/v1/auth/code/app": () => apiError(410, "flow_expired", "This sign-in has expired. Start again.") });
    await page.choose("app");
    expect(page.step.value).toBe("email");
    expect(page.error.value).toEqual({ text: "This sign-in has expired. Start again.", retryMinutes: null });
  });

  test("a 429 shows the service's message with the minutes to wait", async () => {
    const { page } = await atCode({ "/v1/auth/code/email": () => apiError(429, "too_many", "Too many codes.", { "Retry-After": "61" }) });
    await page.choose("email");
    expect(page.error.value).toEqual({ text: "Too many codes.", retryMinutes: 2 });
    expect(page.step.value).toBe("code");
  });
});

describe("approval on another device", () => {
  test("a start answer without a number never polls the approval status", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { page, calls } = await atCode({ "/v1/auth/start": () => json({ flowId: "flow-1" }) });
    expect(page.number.value).toBe(0);
    vi.advanceTimersByTime(10_000);
    expect(calls("/v1/auth/approval/status")).toEqual([]);
  });

  test("polls every 2 s while the number waits; approval finishes the login", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let status = "waiting";
    const { page, assigned, calls } = await atCode({
      "/v1/auth/approval/status": () => json(status === "waiting" ? {} : { status, next: "finish", flowId: "flow-approved" }),
    });
    await page.choose("approve");
    expect(page.method.value).toBe("approve");
    for (const polls of [1, 2]) {
      vi.advanceTimersByTime(2_000);
      await vi.waitFor(() => expect(calls("/v1/auth/approval/status")).toHaveLength(polls));
    }
    status = "approved";
    vi.advanceTimersByTime(2_000);
    await vi.waitFor(() => expect(assigned).toEqual(["/chats/"]));
    expect(calls("/v1/auth/login/finish")[0]?.body).toMatchObject({ flowId: "flow-approved" });
    vi.advanceTimersByTime(10_000);
    expect(calls("/v1/auth/approval/status")).toHaveLength(3);
  });

  test("a refusal stops the polling, hides the choice and says so", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { page, calls } = await atCode({ "/v1/auth/approval/status": () => json({ status: "denied" }) });
    await page.choose("approve");
    vi.advanceTimersByTime(2_000);
    await vi.waitFor(() => expect(page.error.value).toEqual({ text: loginRefused, retryMinutes: null }));
    expect([page.number.value, page.method.value]).toEqual([0, "choose"]);
    vi.advanceTimersByTime(10_000);
    expect(calls("/v1/auth/approval/status")).toHaveLength(1);
  });
});

describe("sign-up", () => {
  test.each([
    { typed: "ab", sent: null },
    { typed: "a".repeat(33), sent: null },
    { typed: " @ab_1 ", sent: "ab_1" },
  ])("the username '$typed' is sent as $sent", async ({ typed, sent }) => {
    const { page, calls } = await atCode({ "/v1/auth/code": () => json({ next: "username", flowId: "flow-new" }) });
    await page.choose("email");
    page.typeCode("123456");
    await vi.waitFor(() => expect(page.step.value).toBe("username"));
    page.typeUsername(typed);
    await page.submitUsername();
    expect(calls("/v1/accounts/signup/username").map((r) => r.body)).toEqual(sent === null ? [] : [{ flowId: "flow-new", username: sent }]);
  });

  test("completing makes the history key, sends it sealed under the recovery key shown, and keeps it in the new vault", async () => {
    const complete = () => json({ session: { accessToken: "a1", refreshToken: "r1" }, user: { id: "user-new" } });
    const { page, platform, calls, bridge, copied } = await atCode({
      "/v1/auth/code": () => json({ next: "username", flowId: "flow-new" }),
      "/v1/accounts/signup/complete": complete,
    });
    await page.choose("email");
    page.typeCode("123456");
    await vi.waitFor(() => expect(page.step.value).toBe("username"));
    page.typeUsername("ab_1");
    await page.submitUsername();
    expect([page.step.value, page.signUp.value]).toEqual(["recovery", true]);
    const [sent] = calls("/v1/accounts/signup/complete");
    expect(sent?.body).toMatchObject({ flowId: "flow-new", device: { name: "Nalvek for Linux" }, transport: "bearer" });
    const seal = (sent?.body as { recoveryKey: string }).recoveryKey;
    expect(seal).toHaveLength(82);
    expect(JSON.stringify(sent?.body)).not.toContain(page.recoveryKey.value.replace(/-/g, ""));
    await platform.vault.open("user-new");
    expect(await openWithRecoveryKey(seal, page.recoveryKey.value)).toEqual((await platform.vault.read()).historyKey);
    expect(bridge.refreshToken).toBe("r1");

    await page.recoveryKeyActions.copy(page.recoveryKey.value);
    expect(copied).toEqual([page.recoveryKey.value]);
    expect(await page.recoveryKeyActions.saveAsFile(page.recoveryKey.value, "recovery key")).toBe(true);
    expect(bridge.downloads.map((d) => [d.name, new TextDecoder().decode(d.bytes)])).toEqual([
      ["Nalvek-recovery-key.txt", `Nalvek recovery key\n\n${page.recoveryKey.value}\n`],
    ]);
  });
});
