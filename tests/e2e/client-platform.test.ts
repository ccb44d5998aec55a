// The web client's platform inside the real host: its development page runs on the host's own web
// engine (Chromium 102), with the host's command channel, keychain, HTTP and WebSocket facility,
// against the development service.
import { afterAll, beforeAll, expect, test } from "vitest";
import type { Page } from "puppeteer-core";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { appOrigin, startHost, waitFor, type Host } from "./lib/host.ts";
import { startSession, type Session } from "./lib/session.ts";

let session: Session;
let service: DevService;
let host: Host;
let page: Page;

beforeAll(async () => {
  session = await startSession();
  service = await startDevService();
  host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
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
  await service?.stop();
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
  const account = (await service.call("POST", "/v1/dev/accounts", { username: `platform_${process.pid}` })).body;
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
  await service.call("POST", "/v1/dev/official", { text: "Hello" });
  await waitFor(async () => (await events()).filter((e) => e === "official").length >= 2, "the official event");
  await service.call("POST", "/v1/dev/realtime/reset", { userId: account.userId });
  await waitFor(async () => (await events()).filter((e) => e === "full read").length >= 2, "a full read after reconnecting", 20000);
});
