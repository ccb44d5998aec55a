// The chat list's search finds messages: in the real host, a person wrote more than a cached page
// of messages, and after a reload only the newest are on the page; the search still finds the
// first one in the chat's whole history, and choosing it opens the chat with that message in view.
import { randomBytes } from "node:crypto";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { createAccount, passNameStep, signIn, type TestAccount } from "./lib/accounts.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { startHost, waitFor, type Host } from "./lib/host.ts";
import { startPeer, type Peer } from "./lib/peer.ts";
import { byRole, roleAndName, rows, waitForRole, waitForRow } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";

let session: Session;
let service: DevService;
let host: Host;
let me: TestAccount;
let page: Page;
let maria: Peer;

const secret = "The spare key is under the pumpernickel tin";
/** More than the 50 entries the device keeps per chat, so the first one is only in the archive. */
const fillers = 60;

beforeAll(async () => {
  session = await startSession();
  service = await startDevService();
  host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
  me = await createAccount(service, "searcher");
  page = await signIn(host, me, new Uint8Array(randomBytes(32)));
  await passNameStep(page, "Sam");
  maria = await startPeer(service, "maria_search", me);
  const chat = await maria.chatWith(me.userId);
  await maria.send(chat, secret);
  for (let i = 1; i <= fillers; i++) await maria.send(chat, `Filler message ${i}`);
  await waitFor(async () => (await rows(page, "Chats")).find((r) => r.name.startsWith(maria.account.username)), "Maria's chat in the list", 60_000);
  await waitFor(async () => (await page.evaluate(() => document.body.innerText)).includes(`Filler message ${fillers}`), "the last message", 60_000);
  // A new start: the page holds what the cache kept, the newest 50.
  await page.reload();
  await waitForRow(page, "Chats", maria.account.username, 60_000);
});

afterAll(async () => {
  await host?.stop();
  await service?.stop();
  await session?.close();
});

/** The buttons of the search's "Messages" hits, with their accessible names. */
async function hits(): Promise<{ name: string; click: () => Promise<void> }[]> {
  const nav = await page.$(byRole("navigation", "Chats"));
  const list = await nav?.$(byRole("list", "Messages"));
  if (!list) return [];
  const buttons = await list.$$(byRole("button"));
  return Promise.all(buttons.map(async (b) => ({ name: (await roleAndName(page, b)).name, click: () => b.click() })));
}

describe("searching messages from the chat list", () => {
  test("finds a message older than the cached page, named by its chat, and opens the chat at it", async () => {
    const field = await waitForRole(page, "searchbox", "Search chats and people");
    await field.type("pumpernickel");
    const found = await waitFor(async () => (await hits()).find((h) => h.name.includes("pumpernickel")), "the hit", 60_000);
    expect(found.name).toContain(maria.account.username);
    expect(found.name).toContain("under the pumpernickel tin");
    await found.click();

    // The chat opens, reads older pages until the message is there, and scrolls to it.
    const shown = await waitFor(
      async () => {
        for (const { row } of await rows(page, "Messages")) {
          const text = await row.evaluate((el) => (el as HTMLElement).innerText);
          if (!text.includes(secret)) continue;
          const inView = await row.evaluate((el) => {
            let scroller = el.parentElement;
            while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
            const box = el.getBoundingClientRect();
            const view = scroller!.getBoundingClientRect();
            return box.bottom > view.top && box.top < view.bottom;
          });
          if (inView) return row;
        }
        return undefined;
      },
      "the message in view",
      60_000,
    );
    expect(shown).toBeTruthy();
    expect(await field.evaluate((el) => (el as HTMLInputElement).value)).toBe("");
  });

  test("one letter finds no messages; a word of the newest messages finds them at once", async () => {
    const field = await waitForRole(page, "searchbox", "Search chats and people");
    await field.type("f");
    await new Promise((r) => setTimeout(r, 1000));
    expect(await hits()).toEqual([]);
    await field.type("iller message 6");
    const found = await waitFor(async () => {
      const names = (await hits()).map((h) => h.name);
      return names.length >= 2 ? names : undefined;
    }, "the hits");
    expect(found[0]).toContain("Filler message 60");
    expect(found.some((name) => name.includes("Filler message 6 ") || name.endsWith("Filler message 6"))).toBe(true);
  });
});
