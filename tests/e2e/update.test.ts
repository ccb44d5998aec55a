// Updating the real host from the development service's feed. The page checks through the host
// channel and sees the download in "update-changed" events; installing replaces the program file
// with the newer build (nalvek_update_fixture, the same program one patch version ahead) and the
// process starts again as that version. Packages altered after signing or signed for another
// version are refused. Installing replaces the running executable, so the host runs from a copy in
// a temporary folder, never from the build output.
import { chmod, copyFile, mkdtemp, readFile, readlink, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "puppeteer-core";
import { appOrigin, call, hostBinary, openChannel, startHost, waitFor, type Host } from "./lib/host.ts";
import { startSession, type Session } from "./lib/session.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";

const fixtureBinary = resolve(dirname(hostBinary), "nalvek_update_fixture");
const arch = ({ x64: "x86_64", arm64: "aarch64" } as Record<string, string>)[process.arch] ?? process.arch;

let service: DevService;
let session: Session;
let host: Host;
let page: Page;
let folder: string;
let program: string;
let original: Buffer;
let fixture: Buffer;
let nextVersion: string;

interface UpdateStatus {
  version: string;
  notes: string | null;
  downloaded: number;
  total: number | null;
  ready: boolean;
}

async function publish(options: { tamper?: boolean; signedVersion?: string } = {}) {
  const answer = await service.call("POST", "/v1/dev/releases", {
    target: "linux",
    arch,
    version: nextVersion,
    notes: "Faster start.",
    package: fixture.toString("base64url"),
    ...options,
  });
  expect(answer.status).toBe(200);
}

async function openTestPage(): Promise<Page> {
  const opened = await host.page();
  await opened.goto(`${appOrigin}/_test/`);
  await openChannel(opened);
  return opened;
}

/** Runs update_check from the page and answers the "update-changed" payloads it caused. */
async function checkFromPage(): Promise<(UpdateStatus | null)[]> {
  await page.evaluate(() => ((window as any).hostEvents.length = 0));
  expect(await call(page, "update_check")).toEqual({ ok: true, value: null });
  const events = (await page.evaluate(() => (window as any).hostEvents)) as { name: string; payload: UpdateStatus | null }[];
  return events.filter((e) => e.name === "update-changed").map((e) => e.payload);
}

beforeAll(async () => {
  [service, session] = await Promise.all([startDevService(), startSession()]);
  folder = await mkdtemp(join(tmpdir(), "nalvek-update-"));
  program = join(folder, "nalvek");
  await copyFile(hostBinary, program);
  await chmod(program, 0o755);
  [original, fixture] = await Promise.all([readFile(program), readFile(fixtureBinary)]);
  host = await startHost(
    session,
    [],
    { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile, NALVEK_DEV_UPDATE_PUBLIC_KEY: service.updateKey },
    program,
  );
  page = await openTestPage();
  // The fixture's version is this one with the patch number raised (host/CMakeLists.txt).
  const current = (await call(page, "app_version")).value as string;
  const [major, minor, patch] = current.split(".").map(Number);
  nextVersion = `${major}.${minor}.${patch! + 1}`;
  // The feed is still empty: this check, like the one at start, finds nothing.
  expect(await checkFromPage()).toEqual([]);
  expect(await call(page, "update_status")).toEqual({ ok: true, value: null });
});

afterAll(async () => {
  await host?.stop();
  await service?.stop();
  await session?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("refused packages", () => {
  test.each([
    ["altered after signing", { tamper: true }],
    ["signed for another version", { signedVersion: "9.9.9" }],
  ])("a package %s: the status goes back to null and the program stays", async (_, options) => {
    await publish(options);
    const events = await checkFromPage();
    expect(events[0]).toEqual({ version: nextVersion, notes: "Faster start.", downloaded: 0, total: null, ready: false });
    expect(events.at(-1)).toBeNull();
    expect(events.some((e) => e?.ready)).toBe(false);
    expect(await call(page, "update_status")).toEqual({ ok: true, value: null });
    expect(await call(page, "update_install")).toEqual({ ok: false, value: "no update is ready" });
    expect((await readFile(program)).equals(original)).toBe(true);
  });
});

describe("installing", () => {
  test("the page sees the download, and installing restarts the process as the new version", async () => {
    await publish();
    const events = await checkFromPage();
    const size = fixture.length;
    expect(events[0]).toEqual({ version: nextVersion, notes: "Faster start.", downloaded: 0, total: null, ready: false });
    expect(events.at(-1)).toEqual({ version: nextVersion, notes: "Faster start.", downloaded: size, total: size, ready: true });
    const progress = events.slice(1, -1) as UpdateStatus[];
    for (const [i, step] of progress.entries()) {
      expect(step).toMatchObject({ version: nextVersion, ready: false, total: size });
      expect(step.downloaded).toBeGreaterThanOrEqual(i === 0 ? 0 : progress[i - 1]!.downloaded);
    }
    expect((await call(page, "update_status")).value).toMatchObject({ version: nextVersion, ready: true });
    expect((await readFile(program)).equals(original)).toBe(true);

    const pid = host.process.pid!;
    const disconnected = new Promise((r) => host.browser.once("disconnected", r));
    // The answer may be lost with the page as the host quits; when it arrives it is a success.
    const installing = call(page, "update_install").catch(() => undefined);
    await disconnected;
    expect(await installing).toSatisfy((answer) => answer === undefined || (answer as any).ok === true);
    expect((await readFile(program)).equals(fixture)).toBe(true);

    await host.reconnect();
    page = await openTestPage();
    expect(await call(page, "app_version")).toEqual({ ok: true, value: nextVersion });
    // The same process, now running the replaced program file (not the unlinked old one).
    expect(host.process.pid).toBe(pid);
    expect(host.process.exitCode).toBeNull();
    expect(await readlink(`/proc/${pid}/exe`)).toBe(program);
    // It finds nothing newer than itself.
    expect(await checkFromPage()).toEqual([]);
    expect(await call(page, "update_status")).toEqual({ ok: true, value: null });
  });
});
