// Safety numbers between two real accounts: the user in the real host, and another person whose
// messaging engine runs in this Node process against the same development service. Both read the
// same 60 digits; a new device of the other person changes the number and the verified mark goes.
import { randomBytes } from "node:crypto";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { computeSafetyNumber } from "../../client/account/safety-number-check.ts";
import { Computer, startPage } from "../../client/messaging/testing/devices.ts";
import type { Chat } from "../../client/messaging/types.ts";
import { createAccount, newLogin, passNameStep, signIn, type TestAccount } from "./lib/accounts.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { startHost, waitFor, type Host } from "./lib/host.ts";
import { startPeer, type Peer } from "./lib/peer.ts";
import { byRole, waitForRole, waitForRow, waitForText } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";
import { focusWindow } from "./lib/window.ts";

let session: Session;
let service: DevService;
let host: Host;
let me: TestAccount;
let page: Page;
let peer: Peer;
let chat: Chat;

/** The number as the other person's engine computes it. */
const theirNumber = async () =>
  (await computeSafetyNumber({ api: peer.engine.runtime.clientOf(null), store: peer.engine.runtime.recordOf(null) }, peer.account.userId, me.userId))
    .number;

/** The digits of the chat information's safety number, once it shows one other than `not`. */
function shownNumber(not = ""): Promise<string> {
  return waitFor(
    async () => {
      const number = await page.$(byRole("group", "Safety number"));
      const digits = (await number?.evaluate((el) => (el as HTMLElement).innerText))?.replace(/\s/g, "");
      return digits && digits !== not ? digits : undefined;
    },
    "the safety number",
    30_000,
  );
}

const headerMark = () => page.$(`header ${byRole("img", "Verified")}`);
const panel = () => waitForRole(page, "complementary", "Chat information");

async function toggleInfo(): Promise<void> {
  await (await waitForRole(page, "button", "Chat information")).click();
}

beforeAll(async () => {
  session = await startSession();
  service = await startDevService();
  host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
  me = await createAccount(service, `sn_me_${process.pid}`);
  page = await signIn(host, me, new Uint8Array(randomBytes(32)));
  await focusWindow(session);
  await passNameStep(page, "Alex");
  peer = await startPeer(service, `sn_peer_${process.pid}`, me);
  chat = await peer.chatWith(me.userId);
  await peer.send(chat, "Shall we compare numbers?");
});

afterAll(async () => {
  await host?.stop();
  await service?.stop();
  await session?.close();
});

describe("safety numbers", () => {
  let first: string;

  test("both people see the same number, and the chat shows as verified", async () => {
    await (await waitForRow(page, "Chats", peer.account.username)).click();
    await toggleInfo();
    first = await shownNumber();
    expect(first).toMatch(/^\d{60}$/);
    expect(await theirNumber()).toBe(first);
    const section = await (await panel()).$(byRole("region", "Encryption"));
    expect(await section?.evaluate((el) => (el as HTMLElement).innerText)).toContain("Verified");
    await waitFor(async () => (await headerMark()) ?? undefined, "the header's verified mark");
  });

  test("a new device of the other person changes the number and takes the verified mark away", async () => {
    const login = await newLogin(service, peer.account);
    await startPage(
      { origin: service.origin, ca: service.ca, dataDir: service.dataDir, stop: async () => undefined },
      new Computer(login, new Uint8Array(randomBytes(32))),
    );
    // Opening the chat information again computes the number again.
    await toggleInfo();
    await toggleInfo();
    const second = await shownNumber(first);
    expect(second).toMatch(/^\d{60}$/);
    expect(await theirNumber()).toBe(second);
    await waitFor(async () => ((await headerMark()) === null ? true : undefined), "the verified mark to go");
    const section = await (await panel()).$(byRole("region", "Encryption"));
    expect(await section?.evaluate((el) => (el as HTMLElement).innerText)).not.toContain("Verified");
  });

  test("Saved Messages has no safety number", async () => {
    await (await waitForRow(page, "Chats", "Saved Messages")).click();
    await waitForRole(page, "heading", "Saved Messages");
    const info = await page.$(byRole("complementary", "Chat information"));
    if (!info) await toggleInfo();
    await waitForText(page, "Your devices in this chat");
    expect(await page.$(byRole("group", "Safety number"))).toBeNull();
    expect(await headerMark()).toBeNull();
  });
});
