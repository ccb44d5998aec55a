// The host's HTTP and WebSocket facility: only the API origin (here a loopback server given to
// the development build), bodies streamed in both directions.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import type { ServerResponse } from "node:http";
import type { Page } from "puppeteer-core";
import { appOrigin, call, openChannel, repoRoot, startHost, waitFor, type Host } from "./lib/host.ts";
import { startSession, type Session } from "./lib/session.ts";
import { startTlsServer, type TlsServer } from "./lib/tls-server.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";

let session: Session;
let server: TlsServer;
let host: Host;
let page: Page;
// The answers the server holds back a while (the late request and the update feed), each
// settled once sent.
let lateAnswers: Promise<void>[] = [];
const answerLate = (res: ServerResponse, status: number, body: string) =>
  lateAnswers.push(
    new Promise((answered) =>
      setTimeout(() => {
        res.writeHead(status, { "content-type": "text/plain" });
        res.end(body);
        answered();
      }, 1500),
    ),
  );
const allLateAnswers = () => Promise.all(lateAnswers);
// Only the update checks a test starts are held back, not the host's own one at start.
let holdUpdateFeed = false;

beforeAll(async () => {
  session = await startSession();
  server = await startTlsServer((req, body, res) => {
    if (req.url === "/v1/echo") {
      res.writeHead(201, "Made", { "content-type": "application/json", "x-seen-auth": req.headers.authorization ?? "" });
      res.end(JSON.stringify({ method: req.method, body: body.toString(), cookie: req.headers.cookie ?? null }));
    } else if (req.url === "/v1/stream") {
      res.writeHead(200, { "content-type": "text/plain" });
      let n = 0;
      const timer = setInterval(() => {
        res.write(`part${n++};`);
        if (n === 3) {
          clearInterval(timer);
          res.end();
        }
      }, 50);
    } else if (req.url === "/v1/away") {
      res.writeHead(302, { location: "https://example.org/stolen" });
      res.end();
    } else if (req.url === "/v1/late") {
      answerLate(res, 200, "late");
    } else if (req.url?.startsWith("/v1/updates/")) {
      if (holdUpdateFeed) answerLate(res, 204, "");
      else res.writeHead(204).end();
    } else if (req.url?.startsWith("/v1/status/")) {
      const status = Number(req.url.slice("/v1/status/".length));
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { code: "refused", message: `status ${status}` } }));
    } else if (req.url === "/v1/slow") {
      res.writeHead(200);
      res.write("first;");
    } else {
      res.writeHead(404, { "content-type": "text/plain", "set-cookie": "sid=1" });
      res.end("missing");
    }
  });
  host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: server.origin, NALVEK_DEV_CA_FILE: server.caFile });
  page = await host.page();
  await page.goto(`${appOrigin}/_test/`);
  await openChannel(page);
});

afterAll(async () => {
  await host?.stop();
  await server?.close();
  await session?.close();
});

const hostFetch = (request: unknown) => page.evaluate((r) => (window as any).hostFetch(r), request as never) as Promise<any>;

describe("HTTP", () => {
  test("a development build hands its loopback origin to the page", async () => {
    expect(await call(page, "api_origin")).toEqual({ ok: true, value: server.origin });
  });

  test("sends method, headers and body and answers status, headers and body", async () => {
    const result = await hostFetch({
      method: "POST",
      url: `${server.origin}/v1/echo`,
      headers: [["authorization", "Bearer tok"], ["content-type", "application/json"]],
      body: btoa('{"a":1}'),
    });
    expect(result.error).toBeNull();
    expect(result.head[0]).toBe(201);
    expect(result.head[1]).toBe("Made");
    expect(result.head[2]).toContainEqual(["x-seen-auth", "Bearer tok"]);
    expect(JSON.parse(result.body)).toEqual({ method: "POST", body: '{"a":1}', cookie: null });
  });

  test("streams the body in pieces and keeps no cookies", async () => {
    const streamed = await hostFetch({ method: "GET", url: `${server.origin}/v1/stream`, headers: [], body: null });
    expect(streamed.body).toBe("part0;part1;part2;");
    expect(streamed.chunks.length).toBeGreaterThan(1);
    const missing = await hostFetch({ method: "GET", url: `${server.origin}/v1/missing`, headers: [], body: null });
    expect([missing.head[0], missing.body, missing.error]).toEqual([404, "missing", null]);
    const again = await hostFetch({ method: "POST", url: `${server.origin}/v1/echo`, headers: [], body: null });
    expect(JSON.parse(again.body).cookie).toBeNull();
  });

  test("an error status is a complete answer with its body, whichever error the network layer files it under", async () => {
    for (const status of [400, 401, 403, 409, 410, 422, 429, 500, 503]) {
      const answer = await hostFetch({ method: "POST", url: `${server.origin}/v1/status/${status}`, headers: [], body: btoa("{}") });
      expect([answer.head?.[0], answer.error, answer.body]).toEqual([status, null, JSON.stringify({ error: { code: "refused", message: `status ${status}` } })]);
    }
  });

  test("refuses any other origin at once, and redirects that leave the origin", async () => {
    for (const url of ["https://example.org/v1/echo", `http://${server.origin.slice(8)}/v1/echo`, "https://127.0.0.1:1/v1/echo"]) {
      const refused = await hostFetch({ method: "GET", url, headers: [], body: null });
      expect(refused).toEqual({ chunks: [], error: `url not allowed: ${url}`, body: "" });
    }
    const redirected = await hostFetch({ method: "GET", url: `${server.origin}/v1/away`, headers: [], body: null });
    expect(redirected.error).toBe("url not allowed: https://example.org/stolen");
  });

  test("refuses methods and headers that would add lines to the request", async () => {
    for (const [request, error] of [
      [{ method: "GET /v1/x HTTP/1.1\r\nX-Evil: 1\r\n", url: `${server.origin}/v1/echo`, headers: [], body: null }, "bad request: method must be an HTTP token"],
      [{ method: "GET", url: `${server.origin}/v1/echo`, headers: [["x-a", "1\r\nX-Evil: 1"]], body: null }, "bad request: header names must be HTTP tokens and values one line"],
      [{ method: "GET", url: `${server.origin}/v1/echo`, headers: [["x a", "1"]], body: null }, "bad request: header names must be HTTP tokens and values one line"],
    ] as const) {
      expect((await hostFetch(request)).error).toBe(error);
    }
  });

  test("a cancelled request ends with aborted", async () => {
    const outcome = await page.evaluate(
      (url) =>
        new Promise((resolve) => {
          const host = (window as any).hostObject;
          const id = 9001;
          host.fetchData.connect((i: number) => i === id && host.fetchCancel(id));
          host.fetchDone.connect((i: number, error: unknown) => i === id && resolve(error));
          host.fetch(id, { method: "GET", url, headers: [], body: null });
        }),
      `${server.origin}/v1/slow`,
    );
    expect(outcome).toBe("aborted");
  });
});

describe("WebSocket", () => {
  test("connects with headers, exchanges text and closes", async () => {
    const messages = await page.evaluate(
      (url) =>
        new Promise((resolve) => {
          const host = (window as any).hostObject;
          const id = 7001;
          const seen: unknown[] = [];
          host.wsMessage.connect((i: number, message: { type: string; data?: string }) => {
            if (i !== id) return;
            seen.push(message);
            if (message.type === "Text" && message.data?.startsWith("hello")) host.wsSend(id, "ping");
            if (message.type === "Text" && message.data?.startsWith("echo")) host.wsDisconnect(id);
            if (message.type === "Close") resolve(seen);
          });
          host.reply.connect((i: number, ok: boolean, value: unknown) => i === id && seen.push({ opened: ok, value }));
          host.wsConnect(id, url, [["authorization", "Bearer tok"]]);
        }),
      server.origin.replace("https:", "wss:") + "/v1/realtime",
    );
    expect(messages).toEqual([
      { opened: true, value: null },
      { type: "Text", data: "hello Bearer tok" },
      { type: "Text", data: "echo ping" },
      { type: "Close" },
    ]);
  });

  test("refuses any other origin", async () => {
    const refused = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const host = (window as any).hostObject;
          host.reply.connect((i: number, ok: boolean, value: unknown) => i === 7002 && resolve({ ok, value }));
          host.wsConnect(7002, "wss://example.org/v1/realtime", []);
        }),
    );
    expect(refused).toEqual({ ok: false, value: "url not allowed: wss://example.org/v1/realtime" });
  });
});

// Every answer the page hears for an id, in order: [signal, id, first argument].
const listenToHost = (target: Page) =>
  target.evaluate(() => {
    const w = window as any;
    w.heard = [];
    for (const name of ["reply", "fetchHead", "fetchData", "fetchDone", "wsMessage"]) {
      w.hostObject[name].connect((id: number, value: unknown) => w.heard.push([name, id, name === "fetchData" ? atob(value as string) : value]));
    }
  });
const heard = (target: Page) => target.evaluate(() => (window as any).heard) as Promise<[string, number, unknown][]>;

// Starts request 1 and command 3 (both answered only after a while) and opens socket 2;
// resolves once the socket is open.
const leaveRunning = (target: Page) =>
  target.evaluate(
    (lateUrl, socketUrl) =>
      new Promise((resolve) => {
        const host = (window as any).hostObject;
        host.reply.connect((i: number, ok: boolean) => i === 2 && resolve(ok));
        host.fetch(1, { method: "GET", url: lateUrl, headers: [], body: null });
        host.wsConnect(2, socketUrl, []);
        host.call(3, "update_check", null, {});
      }),
    `${server.origin}/v1/late`,
    server.origin.replace("https:", "wss:") + "/v1/realtime",
  );

describe("a page that goes away", () => {
  beforeEach(() => {
    holdUpdateFeed = true;
    lateAnswers = [];
  });
  afterAll(() => {
    holdUpdateFeed = false;
  });

  test("a reload ends the old page's requests and sockets, and the new page's ids start afresh", async () => {
    await waitFor(() => server.openSockets() === 0, "earlier sockets to close");
    expect(await leaveRunning(page)).toBe(true);
    expect(server.openSockets()).toBe(1);
    await waitFor(() => lateAnswers.length === 2, "the old page's request and update check at the server");

    await page.reload();
    await openChannel(page);
    await listenToHost(page);
    // The test channel numbers its ids from 1, as the client's did before: the old page's ids.
    const first = await hostFetch({ method: "POST", url: `${server.origin}/v1/echo`, headers: [], body: btoa("new page") });
    expect(first.error).toBeNull();
    expect(JSON.parse(first.body).body).toBe("new page");
    await waitFor(() => server.openSockets() === 0, "the old page's socket to close");

    // The old request's and command's answers, had they reached the page, would have come by now.
    await allLateAnswers();
    await new Promise((r) => setTimeout(r, 300));
    const signals = await heard(page);
    expect(signals.filter(([name]) => name !== "fetchData")).toEqual([
      ["fetchHead", 1, 201],
      ["fetchDone", 1, null],
    ]);
    expect(signals.filter(([name]) => name === "fetchData").map(([, , chunk]) => chunk).join("")).toBe(first.body);
  });

  test("moving within the same document keeps them", async () => {
    await page.goto(`${appOrigin}/_test/`);
    await openChannel(page);
    await waitFor(() => server.openSockets() === 0, "earlier sockets to close");
    expect(await leaveRunning(page)).toBe(true);
    await listenToHost(page);

    await page.evaluate(() => history.pushState(null, "", "/_test/#pushed"));
    await page.evaluate(() => (location.hash = "page-moved"));
    await page.goto(`${appOrigin}/_test/#host-moved`);

    await waitFor(async () => (await heard(page)).some(([name, id]) => name === "fetchDone" && id === 1), "the late answer");
    await waitFor(async () => (await heard(page)).some(([name, id]) => name === "reply" && id === 3), "the update check");
    expect((await heard(page)).filter(([, id]) => id !== 2)).toEqual([
      ["fetchHead", 1, 200],
      ["fetchData", 1, "late"],
      ["fetchDone", 1, null],
      ["reply", 3, true],
    ]);
    expect(server.openSockets()).toBe(1);
    await page.evaluate(() => (window as any).hostObject.wsDisconnect(2));
    await waitFor(() => server.openSockets() === 0, "the socket to close");
  });
});

const hasDevService = existsSync(`${repoRoot}/service/src/main.ts`);

describe.skipIf(!hasDevService)("the development service", () => {
  let service: DevService;
  let serviceHost: Host;

  afterAll(async () => {
    await serviceHost?.stop();
    await service?.stop();
  });

  test("answers the host's requests on its origin", async () => {
    await host.stop();
    service = await startDevService();
    serviceHost = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
    const servicePage = await serviceHost.page();
    await servicePage.goto(`${appOrigin}/_test/`);
    await openChannel(servicePage);
    const answer = await waitFor(
      () => servicePage.evaluate((url) => (window as any).hostFetch({ method: "GET", url, headers: [], body: null }), `${service.origin}/v1/`) as Promise<any>,
      "the dev service",
    );
    expect(answer.error).toBeNull();
    expect(typeof answer.head[0]).toBe("number");

    // The realtime endpoint answers the host's socket (without a session it turns it away).
    const socket = await servicePage.evaluate(
      (url) =>
        new Promise<{ ok: boolean; value: unknown }>((resolve) => {
          const host = (window as any).hostObject;
          host.reply.connect((i: number, ok: boolean, value: unknown) => i === 7100 && resolve({ ok, value }));
          host.wsConnect(7100, url, []);
        }),
      service.origin.replace("https:", "wss:") + "/v1/realtime",
    );
    expect(socket.ok).toBe(false);
    expect(String(socket.value)).not.toMatch(/url not allowed|certificate|SSL/i);
  });
});
