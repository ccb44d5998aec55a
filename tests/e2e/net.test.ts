// The host's HTTP and WebSocket facility: only the API origin (here a loopback server given to
// the development build), bodies streamed in both directions.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "puppeteer-core";
import { appOrigin, call, openChannel, repoRoot, startHost, waitFor, type Host } from "./lib/host.ts";
import { startSession, type Session } from "./lib/session.ts";
import { startTlsServer, type TlsServer } from "./lib/tls-server.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";

let session: Session;
let server: TlsServer;
let host: Host;
let page: Page;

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
