// The chats shell's linking rules and timing over a scripted service: the number check, the
// notification by preview, which sessions are candidates, the poll's rhythm, the login request's
// closing delays, and the new-login prompt's branches. The handoff itself runs against the real
// service in linking.service.test.ts.
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import type { LinkingSession } from "../account/sessions";
import { ApiClient } from "../platform/api/client";
import { ReadCoalescer } from "../platform/api/pipeline";
import type { RecordStore } from "../platform/store/vault";
import type { VaultRecord } from "../platform/store/record";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { loadNodeCore } from "../platform/testing/node-core";
import { apiError, json, scriptedFetch } from "../platform/testing/scripted-fetch";
import type { SeenRequest } from "../platform/testing/scripted-fetch";
import type { Linking } from "./linking";
import { approvalNumber, loginCandidates, loginRequestNotice, startLinking } from "./linking";

const translate = (text: string, values?: Record<string, string | number>) =>
  text.replace(/\{(\w+)\}/g, (whole, name: string) => String(values?.[name] ?? whole));

const entry = (change: Partial<LinkingSession>): LinkingSession => ({
  id: "s",
  current: false,
  confirmed: true,
  needsAnswer: false,
  deviceName: "Nalvek for Linux",
  platform: "desktop",
  keyRequest: "",
  keyCommit: "",
  keyReveal: "",
  ...change,
});

describe("the number typed for an approval", () => {
  test.each([
    ["10", 10],
    ["99", 99],
    [" 42 ", 42],
    ["9", null],
    ["100", null],
    ["09", null],
    ["4a", null],
    ["", null],
    ["-12", null],
    ["1.5", null],
  ])("%j gives %s", (typed, number) => {
    expect(approvalNumber(typed)).toBe(number);
  });
});

describe("the notification of a login request", () => {
  test.each([
    ["hidden", { title: "New message", body: null }],
    ["sender", { title: "Nalvek", body: null }],
    ["full", { title: "Nalvek", body: "Log in on Nalvek for Mac? Open Nalvek to answer." }],
  ] as const)("with the preview %s", (preview, shown) => {
    expect(loginRequestNotice({ id: "a", deviceName: "Nalvek for Mac", platform: "desktop" }, preview, translate)).toEqual(shown);
  });

  test("names an unknown device so", () => {
    expect(loginRequestNotice({ id: "a", deviceName: "", platform: "" }, "full", translate).body).toBe(
      "Log in on Unknown device? Open Nalvek to answer.",
    );
  });
});

describe("the candidates of a sessions list", () => {
  test.each([
    ["this device, unconfirmed and asking", entry({ current: true, confirmed: false, needsAnswer: true, keyRequest: "k" }), false],
    ["another confirmed device asking nothing", entry({}), false],
    ["an unconfirmed one", entry({ confirmed: false }), true],
    ["one the service wants an answer about", entry({ needsAnswer: true }), true],
    ["a confirmed one with a key request", entry({ keyRequest: "k" }), true],
  ])("%s: %s", (_, session, candidate) => {
    expect(loginCandidates([session])).toEqual(candidate ? [session] : []);
  });
});

type Route = (request: SeenRequest) => Response | Promise<Response>;

describe("the linking of a confirmed device", () => {
  let linkings: Linking[] = [];
  beforeAll(loadNodeCore);
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => {
    for (const linking of linkings.splice(0)) linking.stop();
    vi.useRealTimers();
  });

  interface Options {
    routes?: Record<string, Route>;
    /** The other sessions of the first poll. */
    others?: LinkingSession[];
    historyKey?: Uint8Array | null;
    confirmed?: boolean;
    background?: boolean;
  }

  function open(options: Options = {}) {
    const state = {
      sessions: [entry({ id: "me", current: true, confirmed: options.confirmed ?? true }), ...(options.others ?? [])],
      approvals: [] as { id: string; deviceName: string; platform: string }[],
    };
    const standard: Record<string, Route> = {
      "/v1/sessions": () => json({ sessions: state.sessions }),
      "/v1/auth/approvals": () => json({ approvals: state.approvals }),
    };
    const transport = scriptedFetch((request) => {
      const route = options.routes?.[`${request.method} ${request.path}`] ?? standard[request.path];
      return route ? route(request) : new Response(null, { status: 204 });
    });
    const bridge = new BridgeDouble({ fetch: transport });
    bridge.background = options.background ?? false;
    const events = new EventTarget();
    let reloads = 0;
    const vault = { read: async () => ({ historyKey: options.historyKey === undefined ? new Uint8Array(32) : options.historyKey }) as VaultRecord };
    const linking = startLinking({
      api: { client: new ApiClient(bridge, new ReadCoalescer()), withSession: (call) => call() },
      vault: vault as Pick<RecordStore, "read" | "update">,
      loadCore: loadNodeCore,
      userId: "user",
      confirmed: options.confirmed ?? true,
      bridge,
      preview: () => "hidden",
      translate,
      events,
      isVisible: () => true,
      reload: () => void reloads++,
    });
    linkings.push(linking);
    const calls = (path: string, method?: string) => transport.seen.filter((r) => r.path === path && (!method || r.method === method));
    return { linking, state, bridge, calls, check: () => events.dispatchEvent(new Event("cv-check-logins")), reloads: () => reloads };
  }

  test("polls at once, then every 15 s, and 0, 2.5 and 6 s after cv-check-logins; approvals after each", async () => {
    const { calls, check } = open();
    await vi.advanceTimersByTimeAsync(0);
    expect([calls("/v1/sessions").length, calls("/v1/auth/approvals").length]).toEqual([1, 1]);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(calls("/v1/sessions")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls("/v1/sessions")).toHaveLength(2);
    check();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls("/v1/sessions")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(2_500);
    expect(calls("/v1/sessions")).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(3_500);
    expect([calls("/v1/sessions").length, calls("/v1/auth/approvals").length]).toEqual([5, 5]);
  });

  test("an unconfirmed device polls every 2.5 s, reads nothing else, and reloads once it is confirmed", async () => {
    const { calls, state, reloads } = open({ confirmed: false });
    await vi.advanceTimersByTimeAsync(2_500);
    expect([calls("/v1/sessions").length, calls("/v1/auth/approvals").length, reloads()]).toEqual([2, 0, 0]);
    state.sessions = [entry({ id: "me", current: true, confirmed: true })];
    await vi.advanceTimersByTimeAsync(2_500);
    expect(reloads()).toBe(1);
  });

  describe("a login request", () => {
    const withApproval = (routes: Record<string, Route> = {}, background = false) => {
      const opened = open({ routes, background });
      opened.state.approvals = [{ id: "a1", deviceName: "", platform: "desktop" }];
      return opened;
    };

    test("is shown for the first approval; numbers out of range are refused before any call", async () => {
      const { linking, calls } = withApproval();
      await vi.advanceTimersByTimeAsync(0);
      const request = linking.loginRequest.value!;
      expect(request.approval).toEqual({ id: "a1", deviceName: "", platform: "desktop" });
      for (const typed of ["9", "100"]) {
        await linking.loginRequest.value!.answer(typed);
        expect(linking.loginRequest.value!.line).toEqual({ text: "Type the 2-digit number shown on that device.", error: true });
      }
      expect(calls("/v1/auth/approvals/a1")).toEqual([]);
    });

    test.each([
      ["accepted", () => new Response(null, { status: 204 }), { text: "Done. That device is logging in.", error: false }, 2_500],
      ["a wrong number", () => apiError(400, "wrong_number"), { text: "That number doesn’t match, so the login was stopped.", error: true }, 4_500],
    ])("%s: the line stays while the poll no longer lists it, then the prompt closes for good", async (_, answer, line, closesAfter) => {
      const { linking, state, calls, check } = withApproval({ "POST /v1/auth/approvals/a1": answer });
      await vi.advanceTimersByTimeAsync(0);
      await linking.loginRequest.value!.answer("10");
      expect(calls("/v1/auth/approvals/a1").map((r) => r.body)).toEqual([{ number: 10 }]);
      expect(linking.loginRequest.value!.line).toEqual(line);
      state.approvals = [];
      check();
      await vi.advanceTimersByTimeAsync(closesAfter - 1);
      expect(linking.loginRequest.value?.line).toEqual(line);
      await vi.advanceTimersByTimeAsync(1);
      expect(linking.loginRequest.value).toBeNull();
      state.approvals = [{ id: "a1", deviceName: "", platform: "" }];
      check();
      await vi.advanceTimersByTimeAsync(0);
      expect(linking.loginRequest.value).toBeNull();
    });

    test("a gone approval closes at once; another failure lets the user try again", async () => {
      let answer: () => Response = () => apiError(500, "oops");
      const { linking } = withApproval({ "POST /v1/auth/approvals/a1": () => answer() });
      await vi.advanceTimersByTimeAsync(0);
      await linking.loginRequest.value!.answer("55");
      expect(linking.loginRequest.value).toMatchObject({ sending: false, line: { text: "Could not answer. Try again.", error: true } });
      answer = () => apiError(404, "approval_gone");
      await linking.loginRequest.value!.answer("55");
      expect(linking.loginRequest.value).toBeNull();
    });

    test("No denies; a gone approval counts as denied, another failure says so", async () => {
      let answer: () => Response = () => apiError(503, "busy");
      const { linking, calls } = withApproval({ "POST /v1/auth/approvals/a1/deny": () => answer() });
      await vi.advanceTimersByTimeAsync(0);
      await linking.loginRequest.value!.deny();
      expect(linking.loginRequest.value!.line).toEqual({ text: "Could not answer. Try again.", error: true });
      answer = () => apiError(404, "approval_gone");
      await linking.loginRequest.value!.deny();
      expect([linking.loginRequest.value, calls("/v1/auth/approvals/a1/deny").length]).toEqual([null, 2]);
    });

    test("raises one notification per approval, only while the window is in the background", async () => {
      const { bridge, state, check } = withApproval({}, false);
      await vi.advanceTimersByTimeAsync(0);
      expect(bridge.notifications).toEqual([]);
      bridge.background = true;
      check();
      await vi.advanceTimersByTimeAsync(6_000);
      state.approvals = [...state.approvals, { id: "a2", deviceName: "Nalvek for Mac", platform: "desktop" }];
      check();
      await vi.advanceTimersByTimeAsync(6_000);
      expect(bridge.notifications).toEqual([
        { title: "New message", body: null },
        { title: "New message", body: null },
      ]);
    });
  });

  describe("the new-login prompt", () => {
    const keyRequest = "r".repeat(43);
    const keyCommit = "c".repeat(43);

    test("an unconfirmed session: It’s me confirms and closes; the same pair is not shown again", async () => {
      const { linking, calls, check } = open({ others: [entry({ id: "new", confirmed: false, needsAnswer: true })] });
      await vi.advanceTimersByTimeAsync(0);
      const prompt = linking.newLogin.value!;
      expect([prompt.confirmed, prompt.view]).toEqual([false, { kind: "ask", giveMessages: false }]);
      await prompt.confirm();
      expect(calls("/v1/sessions/new/confirm")).toHaveLength(1);
      expect(linking.newLogin.value).toBeNull();
      check();
      await vi.advanceTimersByTimeAsync(0);
      expect(linking.newLogin.value).toBeNull();
    });

    test("End session denies; a failure leaves the line in the chat list and closes the prompt", async () => {
      const { linking, calls } = open({
        routes: { "POST /v1/sessions/new/deny": () => apiError(500, "oops") },
        others: [entry({ id: "new", confirmed: false })],
      });
      await vi.advanceTimersByTimeAsync(0);
      await linking.newLogin.value!.endSession();
      expect(calls("/v1/sessions/new/deny")).toHaveLength(1);
      expect([linking.newLogin.value, linking.notice.value]).toEqual([null, "Could not answer. Try again."]);
    });

    test("Give it my messages without a history key confirms, then says this device cannot serve", async () => {
      const { linking, calls } = open({ historyKey: null, others: [entry({ id: "new", confirmed: false, keyRequest, keyCommit })] });
      await vi.advanceTimersByTimeAsync(0);
      expect(linking.newLogin.value!.view).toEqual({ kind: "ask", giveMessages: true });
      await linking.newLogin.value!.confirm();
      expect(calls("/v1/sessions/new/confirm")).toHaveLength(1);
      expect(linking.newLogin.value!.view).toEqual({ kind: "cannot-serve" });
      expect(calls("/v1/sessions/new/key-answer")).toEqual([]);
      linking.newLogin.value!.close();
      expect(linking.newLogin.value).toBeNull();
    });

    test("a confirmed session with a key request is answered by itself once per request; No closes it", async () => {
      const { linking, state, calls, check } = open({ others: [entry({ id: "new", keyRequest, keyCommit })] });
      await vi.advanceTimersByTimeAsync(0);
      expect(calls("/v1/sessions/new/key-answer").map((r) => (r.body as { request: string }).request)).toEqual([keyRequest]);
      expect(linking.newLogin.value).toMatchObject({ confirmed: true, view: { kind: "code", code: null } });
      linking.newLogin.value!.close();
      check();
      await vi.advanceTimersByTimeAsync(6_000);
      expect([calls("/v1/sessions/new/key-answer").length, linking.newLogin.value]).toEqual([1, null]);
      const renewed = "n".repeat(43);
      state.sessions = [state.sessions[0]!, entry({ id: "new", keyRequest: renewed, keyCommit })];
      check();
      await vi.advanceTimersByTimeAsync(0);
      expect(calls("/v1/sessions/new/key-answer").map((r) => (r.body as { request: string }).request)).toEqual([keyRequest, renewed]);
    });

    test("a failed automatic answer closes the candidate without a line", async () => {
      const { linking, calls } = open({
        routes: { "POST /v1/sessions/new/key-answer": () => apiError(409, "already_answered") },
        others: [entry({ id: "new", keyRequest, keyCommit })],
      });
      await vi.advanceTimersByTimeAsync(0);
      expect(calls("/v1/sessions/new/key-answer")).toHaveLength(1);
      expect([linking.newLogin.value, linking.notice.value]).toEqual([null, null]);
    });
  });
});
