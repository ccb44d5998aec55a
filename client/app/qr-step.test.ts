// The QR step's timing and its outcomes over a scripted service: the codes it shows, the refresh
// every 55 s and on "online", the status poll with one call in flight, a flow that expires, and
// the login finish with its five attempts. The flow itself runs against the real service in
// linking.service.test.ts.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { parseLoginCode } from "../account/login-code";
import type { SignInSetting } from "../account/signin";
import { ApiClient } from "../platform/api/client";
import { ApiError } from "../platform/api/errors";
import { ReadCoalescer } from "../platform/api/pipeline";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { apiError, json, scriptedFetch } from "../platform/testing/scripted-fetch";
import type { SeenRequest } from "../platform/testing/scripted-fetch";
import type { QrStep } from "./qr-step";
import { startQrStep } from "./qr-step";

type Route = (request: SeenRequest) => Response | Promise<Response>;
const origin = "https://web.nalvek.test";
const token = (n: number) => `${String(n).padStart(2, "0")}${"t".repeat(41)}`;

let steps: QrStep[] = [];
beforeEach(() => void vi.useFakeTimers());
afterEach(() => {
  for (const step of steps.splice(0)) step.stop();
  vi.useRealTimers();
});

function open(routes: Record<string, Route>, finish: (flowId: string, secret: Uint8Array) => Promise<void> = async () => undefined) {
  let flows = 0;
  let tokens = 0;
  const standard: Record<string, Route> = {
    "/v1/pow/challenge": () => json({ challenge: "c", difficulty: 0 }),
    "/v1/auth/qr/start": () => json({ flowId: `flow-${++flows}`, qrToken: token(++tokens) }),
    "/v1/auth/qr/refresh": () => json({ qrToken: token(++tokens) }),
    "/v1/auth/qr/status": () => json({ status: "waiting" }),
  };
  const transport = scriptedFetch((request) => (routes[request.path] ?? standard[request.path]!)(request));
  const signIn: SignInSetting = {
    client: new ApiClient(new BridgeDouble({ fetch: transport }), new ReadCoalescer()),
    loadCore: async () => undefined,
    search: () => 0,
    device: { name: "Nalvek for Linux", platform: "desktop", appVersion: "0.1.31" },
    storeTokens: async () => undefined,
    createVault: async () => undefined,
  };
  const events = new EventTarget();
  const finished: { flowId: string; secret: Uint8Array }[] = [];
  const fresh: string[] = [];
  const copied: string[] = [];
  const step = startQrStep({
    signIn: async () => signIn,
    webOrigin: async () => origin,
    events,
    clipboard: { writeText: async (text) => void copied.push(text) },
    finish: (flowId, secret) => {
      finished.push({ flowId, secret: secret.slice() });
      return finish(flowId, secret);
    },
    freshHistoryKey: async (flowId) => void fresh.push(flowId),
  });
  steps.push(step);
  const calls = (path: string) => transport.seen.filter((r) => r.path === path);
  return { step, events, finished, fresh, copied, calls };
}

const shownToken = (step: QrStep) => parseLoginCode(step.code.value ?? "")?.token;

describe("the code on screen", () => {
  test("carries the web origin, the token and a fresh 32-byte secret; Copy code copies the code in the box", async () => {
    const { step, copied, calls } = open({});
    expect(step.address.value).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    const code = parseLoginCode(step.code.value!)!;
    expect(code.token).toBe(token(1));
    expect(code.secret).toHaveLength(32);
    expect(step.address.value).toBe(`${origin}/qr#${step.code.value}`);
    expect(calls("/v1/pow/challenge").map((r) => r.body)).toEqual([{ purpose: "qr" }]);
    expect(calls("/v1/auth/qr/start")[0]!.body).toMatchObject({ pow: { challenge: "c", nonce: "0" }, device: { name: "Nalvek for Linux" } });
    await step.copyCode();
    expect(copied).toEqual([step.code.value]);
  });

  test("is refreshed every 55 s and when the window is back online, keeping the secret; a failed refresh changes nothing", async () => {
    let failRefresh = false;
    let tokens = 10;
    const { step, events, calls } = open({
      "/v1/auth/qr/refresh": () => (failRefresh ? apiError(500, "oops") : json({ qrToken: token(++tokens) })),
    });
    await vi.advanceTimersByTimeAsync(0);
    const secret = parseLoginCode(step.code.value!)!.secret;
    await vi.advanceTimersByTimeAsync(54_999);
    expect(calls("/v1/auth/qr/refresh")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls("/v1/auth/qr/refresh").map((r) => r.body)).toEqual([{ flowId: "flow-1" }]);
    expect(shownToken(step)).toBe(token(11));
    expect(parseLoginCode(step.code.value!)!.secret).toEqual(secret);
    events.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(shownToken(step)).toBe(token(12));
    failRefresh = true;
    events.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect([shownToken(step), step.error.value]).toEqual([token(12), null]);
  });

  test("a failed start shows the error and tries again after a growing wait, then clears it", async () => {
    let starts = 0;
    const { step, calls } = open({
      "/v1/auth/qr/start": () => (++starts < 3 ? apiError(503, "busy", "Service busy.") : json({ flowId: "flow-1", qrToken: token(1) })),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect([step.error.value?.text, step.code.value]).toEqual(["Service busy.", null]);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(calls("/v1/auth/qr/start")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls("/v1/auth/qr/start")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(3_200);
    expect([shownToken(step), step.error.value]).toEqual([token(1), null]);
  });
});

describe("the status poll", () => {
  test("asks every 2 s, but not while a call of less than 15 s ago is open", async () => {
    const answers: ((response: Response) => void)[] = [];
    const { calls } = open({ "/v1/auth/qr/status": () => new Promise<Response>((resolve) => answers.push(resolve)) });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls("/v1/auth/qr/status")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(calls("/v1/auth/qr/status")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls("/v1/auth/qr/status")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls("/v1/auth/qr/status")).toHaveLength(2);
    answers[1]!(json({ status: "waiting" }));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls("/v1/auth/qr/status")).toHaveLength(3);
  });

  test("an expired flow starts a new one with a new secret; other failures are ignored", async () => {
    let status = 0;
    const { step, calls } = open({
      "/v1/auth/qr/status": () =>
        ++status === 1 ? apiError(500, "oops") : status === 2 ? apiError(410, "flow_expired") : json({ status: "waiting" }),
    });
    await vi.advanceTimersByTimeAsync(0);
    const first = parseLoginCode(step.code.value!)!;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls("/v1/auth/qr/start")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls("/v1/auth/qr/start")).toHaveLength(2);
    const second = parseLoginCode(step.code.value!)!;
    expect(second.token).toBe(token(2));
    expect(second.secret).not.toEqual(first.secret);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls("/v1/auth/qr/status").at(-1)!.body).toEqual({ flowId: "flow-2" });
  });
});

describe("an approved code", () => {
  test("finishes the login with the flow and the secret of the code on screen, once", async () => {
    const { step, finished, calls } = open({ "/v1/auth/qr/status": () => json({ status: "approved", next: "finish" }) });
    await vi.advanceTimersByTimeAsync(0);
    const code = parseLoginCode(step.code.value!)!;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(finished).toEqual([{ flowId: "flow-1", secret: code.secret }]);
    expect(calls("/v1/auth/qr/status")).toHaveLength(1);
    expect(calls("/v1/auth/qr/start")).toHaveLength(1);
  });

  test("a failing finish is tried five times with a wait between; the fifth failure shows and starts a new flow", async () => {
    const failure = () => Promise.reject(new TypeError("Failed to fetch"));
    const { step, finished, calls } = open({ "/v1/auth/qr/status": () => json({ status: "approved", next: "finish" }) }, failure);
    await vi.advanceTimersByTimeAsync(2_000);
    expect([finished.length, step.busy.value, step.code.value]).toEqual([1, "Logging in…", null]);
    await vi.advanceTimersByTimeAsync(3_199);
    expect(finished).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(finished).toHaveLength(2);
    // Waits of 5.12, 8.19 and 13.11 s before the last three; the new flow's first status comes 2 s after.
    await vi.advanceTimersByTimeAsync(26_800);
    expect(finished).toHaveLength(5);
    expect([step.busy.value, step.error.value?.text]).toEqual([null, "Something went wrong. Check your connection and try again."]);
    expect(calls("/v1/auth/qr/start")).toHaveLength(2);
    expect(shownToken(step)).toBe(token(2));
  });

  test("a permanent failure ends the attempts at once; a later one succeeds after a passing failure", async () => {
    const permanent = open({ "/v1/auth/qr/status": () => json({ status: "approved", next: "finish" }) }, () =>
      Promise.reject(new ApiError(403, { error: { code: "forbidden", message: "Not allowed." } })),
    );
    await vi.advanceTimersByTimeAsync(2_000);
    expect([permanent.finished.length, permanent.step.error.value?.text]).toEqual([1, "Not allowed."]);
    expect(permanent.calls("/v1/auth/qr/start")).toHaveLength(2);

    let tries = 0;
    const passing = open({ "/v1/auth/qr/status": () => json({ status: "approved", next: "finish" }) }, async () => {
      if (++tries === 1) throw new ApiError(503, {});
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect([passing.finished.length, passing.step.error.value, passing.calls("/v1/auth/qr/start").length]).toEqual([2, null, 1]);
  });

  test("next new_password hands the flow to the fresh history key", async () => {
    const { fresh, finished } = open({ "/v1/auth/qr/status": () => json({ status: "approved", next: "new_password" }) });
    await vi.advanceTimersByTimeAsync(2_000);
    expect([fresh, finished]).toEqual([["flow-1"], []]);
  });
});

test("stopping ends every timer: no call follows", async () => {
  const { step, calls, events } = open({});
  await vi.advanceTimersByTimeAsync(0);
  step.stop();
  const seen = calls("/v1/auth/qr/status").length + calls("/v1/auth/qr/refresh").length;
  events.dispatchEvent(new Event("online"));
  await vi.advanceTimersByTimeAsync(120_000);
  expect(calls("/v1/auth/qr/status").length + calls("/v1/auth/qr/refresh").length).toBe(seen);
  expect(calls("/v1/auth/qr/start")).toHaveLength(1);
});
