import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { connect } from "node:tls";
import { readFileSync } from "node:fs";
import { TestService } from "./harness.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());
afterEach(async () => {
  await svc.ok("PUT", "/v1/dev/limits", { body: { requestsPerMinute: 3000 } });
  await svc.ok("DELETE", "/v1/dev/faults");
});

describe("rate limits", () => {
  it("answers 429 with Retry-After once a session's budget is spent, other sessions unaffected", async () => {
    const a = await svc.account("busybee");
    const b = await svc.account("calmbee");
    await svc.ok("PUT", "/v1/dev/limits", { body: { requestsPerMinute: 3 } });
    for (let i = 0; i < 3; i++) expect((await a.call("GET", "/v1/accounts/me")).status).toBe(200);
    const limited = await a.call("GET", "/v1/accounts/me");
    expect(limited.status).toBe(429);
    expect(limited.json.error.code).toBe("rate_limited");
    expect(Number(limited.headers["retry-after"])).toBeGreaterThanOrEqual(1);
    expect((await b.call("GET", "/v1/accounts/me")).status).toBe(200);
  });

  it("charges a request whose token fails to its address, and checks the address before any token", async () => {
    const honest = await svc.account("sameplace");
    await svc.ok("PUT", "/v1/dev/limits", { body: { requestsPerMinute: 3 } });
    const guess = "A".repeat(43);
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await svc.call("GET", "/v1/accounts/me", { token: guess })).status);
    const limited = await svc.call("GET", "/v1/accounts/me", { token: guess });
    expect([...statuses, limited.status, limited.json.error.code]).toEqual([401, 401, 401, 429, "rate_limited"]);
    expect(Number(limited.headers["retry-after"])).toBeGreaterThanOrEqual(1);
    await expect(svc.socket(guess)).rejects.toThrow(/429.*rate_limited/);
    // a spent address gets no token looked at, a good one included
    expect((await honest.call("GET", "/v1/accounts/me")).status).toBe(429);
  });

  it("limits opening realtime sockets: a bad token per address, a good one per session", async () => {
    const a = await svc.account("socketeer");
    await svc.ok("PUT", "/v1/dev/limits", { body: { requestsPerMinute: 2 } });
    const sockets = [await svc.socket(a.accessToken), await svc.socket(a.accessToken)];
    await expect(svc.socket(a.accessToken)).rejects.toThrow(/429.*rate_limited/);
    sockets.forEach((s) => s.close());
    for (let i = 0; i < 2; i++) await expect(svc.socket("B".repeat(43))).rejects.toThrow(/401/);
    await expect(svc.socket("B".repeat(43))).rejects.toThrow(/429.*rate_limited/);
  });

  it("limits refresh attempts per address", async () => {
    await svc.ok("PUT", "/v1/dev/limits", { body: { requestsPerMinute: 2 } });
    const statuses = [];
    for (let i = 0; i < 3; i++)
      statuses.push((await svc.call("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: "guess" } })).status);
    expect(statuses).toEqual([401, 401, 429]);
  });
});

describe("request shape", () => {
  it.each([
    ["an unknown path", "GET", "/v1/nothing", 404, "not_found"],
    ["a wrong method", "DELETE", "/v1/chats", 405, "method_not_allowed"],
    ["a broken percent-encoding", "GET", "/v1/chats/%E0%A4%A", 400, "bad_path"],
  ])("answers %s", async (_name, method, path, status, code) => {
    const a = await svc.account(`shape${status}`);
    const answer = await a.call(method, path);
    expect([answer.status, answer.json.error.code]).toEqual([status, code]);
  });

  it("refuses an oversized JSON body with 413", async () => {
    const a = await svc.account("bigmouth");
    const answer = await a.call("POST", "/v1/users/search", { body: { query: "x".repeat(2 << 20) } });
    expect([answer.status, answer.json.error.code]).toEqual([413, "too_large"]);
  });

  it("answers an oversized chunked body with 413, then closes the connection", async () => {
    const a = await svc.account("streamer");
    const answer = await svc.raw(async (socket, answered) => {
      socket.write(
        `POST /v1/users/search HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${a.accessToken}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n`,
      );
      const piece = Buffer.alloc(64 * 1024, 0x20);
      for (let sent = 0; sent < 8 << 20 && !answered() && !socket.destroyed; sent += piece.length) {
        await new Promise((flushed) =>
          socket.write(Buffer.concat([Buffer.from(`${piece.length.toString(16)}\r\n`), piece, Buffer.from("\r\n")]), flushed),
        );
      }
    });
    expect([answer.status, answer.json?.error.code, answer.closed]).toEqual([413, "too_large", true]);
  });

  it.each(["//a:b", "//[", "http://[", "*"])("answers the malformed request target %s with 400", async (target) => {
    for (const upgrade of [
      "",
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
    ]) {
      const answer = await svc.raw(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n${upgrade}Connection: close\r\n\r\n`);
      expect([answer.status, answer.json?.error.code], upgrade ? "opening realtime" : "a request").toEqual([400, "bad_target"]);
    }
    expect((await svc.call("GET", "/v1/updates/desktop/linux/x86_64/9.9.9")).status).toBe(204);
  });
});

describe("fault injection", () => {
  it("fails a share of matching requests with the chosen status, leaving others alone", async () => {
    const a = await svc.account("unlucky");
    await svc.ok("PUT", "/v1/dev/faults", { body: { rules: [{ path: "^/v1/chats$", share: 1, status: 503 }] } });
    const failed = await a.call("GET", "/v1/chats");
    expect([failed.status, failed.json.error.code]).toEqual([503, "injected_fault"]);
    expect((await a.call("GET", "/v1/accounts/me")).status).toBe(200);
    await svc.ok("DELETE", "/v1/dev/faults");
    expect((await a.call("GET", "/v1/chats")).status).toBe(200);
  });

  it("drops connections and adds latency", async () => {
    const a = await svc.account("dropped");
    await svc.ok("PUT", "/v1/dev/faults", {
      body: {
        rules: [
          { path: "^/v1/accounts/me$", drop: true },
          { path: "^/v1/chats$", latencyMs: 300 },
        ],
      },
    });
    await expect(a.call("GET", "/v1/accounts/me")).rejects.toThrow();
    const started = Date.now();
    expect((await a.call("GET", "/v1/chats")).status).toBe(200);
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);
  });

  it("draws the latency of each request from a range", async () => {
    const a = await svc.account("jittery");
    await svc.ok("PUT", "/v1/dev/faults", { body: { rules: [{ path: "^/v1/chats$", latencyMs: 50, latencyMaxMs: 400 }] } });
    const took: number[] = [];
    for (let i = 0; i < 8; i++) {
      const started = Date.now();
      expect((await a.call("GET", "/v1/chats")).status).toBe(200);
      took.push(Date.now() - started);
    }
    expect(Math.min(...took)).toBeGreaterThanOrEqual(45);
    expect(Math.max(...took)).toBeLessThan(600);
    // eight draws from 350 ms all within 40 ms of each other would be a fixed delay
    expect(Math.max(...took) - Math.min(...took)).toBeGreaterThan(40);
  });

  it("dropAfter runs the request in full and then closes the connection unanswered", async () => {
    const a = await svc.account("lateloss");
    await svc.ok("PUT", "/v1/dev/faults", { body: { rules: [{ path: "^/v1/privacy$", dropAfter: true }] } });
    await expect(a.call("PUT", "/v1/privacy", { body: { readReceipts: false } })).rejects.toThrow(/socket hang up|ECONNRESET/);
    await svc.ok("DELETE", "/v1/dev/faults");
    expect((await a.ok("GET", "/v1/privacy")).readReceipts).toBe(false);
  });

  it("applies to opening /v1/realtime: latency delays it, a status answers it, a drop closes it", async () => {
    const a = await svc.account("latesocket");
    await svc.ok("PUT", "/v1/dev/faults", { body: { rules: [{ path: "^/v1/realtime$", latencyMs: 300 }] } });
    const started = Date.now();
    (await svc.socket(a.accessToken)).close();
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);
    await svc.ok("PUT", "/v1/dev/faults", { body: { rules: [{ path: "^/v1/realtime$", status: 503 }] } });
    await expect(svc.socket(a.accessToken)).rejects.toThrow(/503.*injected_fault/);
    await svc.ok("PUT", "/v1/dev/faults", { body: { rules: [{ path: "^/v1/realtime$", drop: true }] } });
    await expect(svc.socket(a.accessToken)).rejects.toThrow(/socket hang up|ECONNRESET/);
  });

  it.each([
    ["a status outside 5xx", { path: "x", status: 200 }, "rules.0.status"],
    ["a path that is not a regular expression", { path: "(unclosed", status: 503 }, "rules.0.path"],
    ["a latency range that ends before it starts", { path: "x", latencyMs: 300, latencyMaxMs: 100 }, "rules.0.latencyMaxMs"],
  ])("refuses a rule with %s", async (_name, rule, member) => {
    const answer = await svc.call("PUT", "/v1/dev/faults", { body: { rules: [rule] } });
    expect([answer.status, answer.json.error.code]).toEqual([400, "invalid_body"]);
    expect(answer.json.error.message).toMatch(new RegExp(`^${member.replace(/\./g, "\\.")}: `));
  });
});

describe("transport", () => {
  it("serves TLS with a certificate for 127.0.0.1 signed by the CA file", async () => {
    const port = Number(new URL(svc.origin).port);
    const cert = await new Promise<import("node:tls").PeerCertificate>((done, fail) => {
      const socket = connect({ host: "127.0.0.1", port, ca: readFileSync(svc.running.caPath) }, () => {
        done(socket.getPeerCertificate());
        socket.end();
      });
      socket.on("error", fail);
    });
    expect(cert.issuer.CN).toBe("Nalvek development CA");
    expect(cert.subjectaltname).toContain("IP Address:127.0.0.1");
    expect(svc.origin).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/);
  });
});
