// Sends and inbox reads per second against a real service on loopback (HTTPS, SQLite in WAL mode).
import { Agent, request } from "node:https";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { startService } from "../src/server.ts";

const dataDir = mkdtempSync(join(tmpdir(), "nalvek-bench-"));
const service = await startService({ dataDir, port: 0 });
const ca = readFileSync(service.caPath);
const agent = new Agent({ keepAlive: true, maxSockets: 16, ca });
const b64 = (b: Buffer) => b.toString("base64url");

function call(method: string, path: string, token?: string, body?: unknown): Promise<any> {
  const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  const headers: Record<string, string> = { Accept: "application/json" };
  if (payload) Object.assign(headers, { "Content-Type": "application/json", "Content-Length": String(payload.length) });
  if (token) headers.Authorization = `Bearer ${token}`;
  return new Promise((done, fail) => {
    const req = request(`${service.origin}${path}`, { method, headers, agent }, (res) => {
      const parts: Buffer[] = [];
      res.on("data", (c: Buffer) => parts.push(c));
      res.on("end", () => {
        const text = Buffer.concat(parts).toString();
        if ((res.statusCode ?? 0) >= 300) fail(new Error(`${method} ${path}: ${res.statusCode} ${text}`));
        else done(text ? JSON.parse(text) : undefined);
      });
    });
    req.on("error", fail);
    req.end(payload);
  });
}

async function person(username: string) {
  const p = await call("POST", "/v1/dev/accounts", undefined, { username });
  const identity = Buffer.from(p.userId);
  const credential = Buffer.concat([Buffer.from([0, 1, identity.length]), identity]);
  const device = await call("POST", "/v1/devices", p.accessToken, { signatureKey: b64(randomBytes(32)), credential: b64(credential) });
  return { token: p.accessToken as string, userId: p.userId as string, deviceId: device.deviceId as string };
}

/** Runs `total` operations with `parallel` in flight; answers operations per second. */
async function rate(total: number, parallel: number, op: (i: number) => Promise<unknown>): Promise<number> {
  let next = 0;
  const started = performance.now();
  await Promise.all(
    Array.from({ length: parallel }, async () => {
      while (next < total) await op(next++);
    }),
  );
  return total / ((performance.now() - started) / 1000);
}

await call("PUT", "/v1/dev/limits", undefined, { requestsPerMinute: 10_000_000 });
const a = await person("benchsender");
const b = await person("benchreader");
const chat = await call("POST", "/v1/chats/direct", a.token, { userId: b.userId });
await call("POST", "/v1/messages/commit", a.token, {
  chatId: chat.id,
  epoch: 0,
  payload: b64(randomBytes(200)),
  addDevices: [b.deviceId],
  welcomes: [{ deviceId: b.deviceId, payload: b64(randomBytes(200)) }],
});

const SENDS = 3000;
const payload = b64(randomBytes(300));
const send = () =>
  call("POST", "/v1/messages/send", a.token, { chatId: chat.id, messageId: randomUUID(), payload, deleteTokenHash: b64(createHash("sha256").update(randomBytes(32)).digest()) });

const baseline = await rate(2000, 8, () => call("GET", "/v1/accounts/me", a.token));
const sendsSerial = await rate(SENDS / 3, 1, send);
const sendsParallel = await rate(SENDS, 8, send);
const reads = await rate(2000, 8, (i) => call("GET", `/v1/messages/inbox?after=${(i * 7) % SENDS}&limit=100`, b.token));

console.log(`authenticated GET /v1/accounts/me: ${baseline.toFixed(0)} per second (8 in flight)`);
console.log(`sends: ${sendsSerial.toFixed(0)} per second one at a time, ${sendsParallel.toFixed(0)} per second with 8 in flight`);
console.log(`inbox reads of 100 items: ${reads.toFixed(0)} per second (8 in flight)`);
console.log(`send cost relative to an authenticated read: ${(baseline / sendsParallel).toFixed(2)}x`);

agent.destroy();
await service.close();
rmSync(dataDir, { recursive: true, force: true });
