// Installing an update from the window: the development feed offers the next version, About's
// update bar installs it, and the program comes back as that version, still signed in, with the
// vault it had: the thread read before, and the chat's encryption state to read what comes next.
// The host runs from a copy in a temporary folder, since installing replaces the program file.
import { randomBytes } from "node:crypto";
import { chmod, copyFile, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Chat } from "../../client/messaging/types.ts";
import { createAccount, passNameStep, signIn, type TestAccount } from "./lib/accounts.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { hostBinary, startHost, type Host } from "./lib/host.ts";
import { startPeer, type Peer } from "./lib/peer.ts";
import { byRole, clickAsHostEnds, visibleText, waitForControl, waitForRole, waitForRow, waitForText } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";
import { focusWindow } from "./lib/window.ts";

const fixtureBinary = resolve(dirname(hostBinary), "nalvek_update_fixture");
const arch = ({ x64: "x86_64", arm64: "aarch64" } as Record<string, string>)[process.arch] ?? process.arch;

let session: Session;
let service: DevService;
let host: Host;
let page: Page;
let folder: string;
let account: TestAccount;
let peer: Peer;
let chat: Chat;

async function threadShows(...texts: string[]): Promise<void> {
  await (await waitForRow(page, "Chats", peer.account.username)).click();
  await waitForRole(page, "textbox", "Message");
  for (const text of texts) await waitForText(page, text);
}

async function openAbout(): Promise<void> {
  await (await waitForRole(page, "button", "Settings")).click();
  await (await waitForControl(page, "button", "About")).click();
  await waitForRole(page, "heading", "About");
}

beforeAll(async () => {
  [session, service] = await Promise.all([startSession(), startDevService()]);
  folder = await mkdtemp(join(tmpdir(), "nalvek-update-bar-"));
  const program = join(folder, "nalvek");
  await copyFile(hostBinary, program);
  await chmod(program, 0o755);
  host = await startHost(
    session,
    [],
    { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile, NALVEK_DEV_UPDATE_PUBLIC_KEY: service.updateKey },
    program,
  );
  await focusWindow(session);
  account = await createAccount(service, `update_${process.pid}`);
  page = await signIn(host, account, new Uint8Array(randomBytes(32)));
  await passNameStep(page, "Uma");
  peer = await startPeer(service, `updatepeer_${process.pid}`, account);
  chat = await peer.chatWith(account.userId);
  await peer.send(chat, "Written before the update");
  await threadShows("Written before the update");
});

afterAll(async () => {
  await host?.stop();
  await service?.stop();
  await session?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("an update from the window", () => {
  test("the feed's next version installs from the update bar and the window comes back signed in with its vault", async () => {
    await openAbout();
    const line = /Nalvek for Linux · Version (\d+)\.(\d+)\.(\d+)/.exec(
      await waitForText(page, "Nalvek for Linux · Version ").then(() => visibleText(page)),
    )!;
    const next = `${line[1]}.${line[2]}.${Number(line[3]) + 1}`;
    const published = await service.call("POST", "/v1/dev/releases", {
      target: "linux",
      arch,
      version: next,
      notes: "Faster start.",
      package: (await readFile(fixtureBinary)).toString("base64url"),
    });
    expect(published.status).toBe(200);

    await (await waitForRole(page, "button", "Check for updates")).click();
    await waitForText(page, `Nalvek ${next} is ready.`, 60_000);
    await waitForText(page, `Version ${next} is ready to install.`);
    await clickAsHostEnds(host.browser, await waitForRole(page, "button", "Install and restart"));

    await host.reconnect();
    page = await host.page("/chats/");
    await passNameStep(page, "Uma");
    await threadShows("Written before the update");
    // Signed in as before: neither the sign-in page nor the first start's name step.
    expect(await page.$(byRole("textbox", "First name"))).toBeNull();
    await peer.send(chat, "Written after the update");
    await waitForText(page, "Written after the update");

    await openAbout();
    await waitForText(page, `Nalvek for Linux · Version ${next}`);
    await (await waitForRole(page, "button", "Check for updates")).click();
    await waitForText(page, "You have the latest version.");
  });
});
