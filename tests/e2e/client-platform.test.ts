// The web client's platform inside the real host: its development page runs on the host's own web
// engine (Chromium 102), with the host's command channel, keychain, HTTP and WebSocket facility,
// against the development service.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import type { Page } from "puppeteer-core";
import { appOrigin, repoRoot, startHost, waitFor, type Host } from "./lib/host.ts";
import { readLine, startSession, type Session } from "./lib/session.ts";

let session: Session;
let service: { child: ChildProcess; origin: string; caPath: string; dataDir: string };
let host: Host;
let page: Page;

async function startService() {
  const dataDir = await mkdtemp(join(tmpdir(), "nalvek-e2e-service-"));
  const child = spawn(process.execPath, [join(repoRoot, "node_modules/tsx/dist/cli.mjs"), "service/src/main.ts", "--data", dataDir, "--port", "0"], {
    cwd: repoRoot,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines: string[] = [];
  await readLine(child.stdout!, (line) => (lines.push(line), line.startsWith("ca ")), 30000);
  const origin = lines.find((l) => l.startsWith("origin "))!.slice(7);
  const caPath = lines.find((l) => l.startsWith("ca "))!.slice(3);
  return { child, origin, caPath, dataDir };
}

async function servicePost(path: string, body: unknown): Promise<any> {
  const ca = await readFile(service.caPath);
  const payload = Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = request(
      `${service.origin}${path}`,
      { method: "POST", ca, headers: { "Content-Type": "application/json", "Content-Length": String(payload.length) } },
      (res) => {
        const parts: Buffer[] = [];
        res.on("data", (c: Buffer) => parts.push(c));
        res.on("end", () => resolve(JSON.parse(Buffer.concat(parts).toString() || "null")));
      },
    );
    req.on("error", reject);
    req.end(payload);
  });
}

beforeAll(async () => {
  session = await startSession();
  service = await startService();
  host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caPath });
  page = await host.page();
  await openPage("/_client/platform-check/", "platformCheck");
});

/** Opens one of the client's development pages (the host has a single page) and waits for its entry object. */
async function openPage(path: string, entry: string): Promise<void> {
  await page.goto(`${appOrigin}${path}`);
  await waitFor(() => page.evaluate((name) => typeof (window as any)[name] === "object", entry), path);
}

afterAll(async () => {
  await host?.stop();
  service?.child.kill("SIGTERM");
  if (service) await rm(service.dataDir, { recursive: true, force: true });
  await session?.close();
});

test("the platform's own checks pass on the host's web engine", async () => {
  const results = (await page.evaluate(() => (window as any).platformCheck.selfTest())) as { name: string; ok: boolean; detail?: string }[];
  expect(results.filter((r) => !r.ok)).toEqual([]);
  expect(results.length).toBeGreaterThanOrEqual(5);
});

test("the platform's browser suite passes on the host's web engine", async () => {
  await openPage("/_client/browser-suite/", "browserSuite");
  const outcomes = (await page.evaluate(() => (window as any).browserSuite.run())) as { name: string; ok: boolean; detail?: string }[];
  expect(outcomes.filter((o) => !o.ok)).toEqual([]);
  expect(outcomes.length).toBeGreaterThanOrEqual(10);
});

test("opens a session, creates the vault under the host's key, sets up the device and hears the service", async () => {
  await openPage("/_client/platform-check/", "platformCheck");
  const account = await servicePost("/v1/dev/accounts", { username: `platform_${process.pid}` });
  const outcome = (await page.evaluate(
    (userId, refreshToken) => (window as any).platformCheck.setUp({ userId, refreshToken }),
    account.userId,
    account.refreshToken,
  )) as any;
  expect(outcome.me).toMatchObject({ id: account.userId });
  expect(outcome.vaultStatus).toBe("unlocked");
  expect(outcome.device.keyPackagesLeft).toBe(100);
  expect(outcome.lastResortUploaded).toBe(true);

  const events = () => page.evaluate(() => (window as any).platformCheck.events() as string[]);
  await waitFor(async () => (await events()).length >= 2, "the first full read");
  await servicePost("/v1/dev/official", { text: "Hello" });
  await waitFor(async () => (await events()).filter((e) => e === "official").length >= 2, "the official event");
  await servicePost("/v1/dev/realtime/reset", { userId: account.userId });
  await waitFor(async () => (await events()).filter((e) => e === "full read").length >= 2, "a full read after reconnecting", 20000);
});
