// The passcode lock in the real host, through the page as a person uses it: a passcode set in the
// settings asks for itself first after a quit and a new start, "When hidden" locks as the window
// hides, what another person wrote meanwhile is in the thread once unlocked, and wrong passcodes
// cost a wait that counts down and outlasts a restart. One account and one desktop throughout.
import { randomBytes } from "node:crypto";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { createAccount, passNameStep, signIn, type TestAccount } from "./lib/accounts.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { startHost, startSecondInstance, waitFor, type Host } from "./lib/host.ts";
import { startPeer, type Peer } from "./lib/peer.ts";
import { byRole, visibleText, waitForControl, waitForRole, waitForRow, waitForText } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";
import { closeWindow, focusWindow } from "./lib/window.ts";
import type { Chat } from "../../client/messaging/types.ts";

const passcode = "246810";

let session: Session;
let service: DevService;
let host: Host;
let page: Page;
let account: TestAccount;
let peer: Peer;
let chat: Chat;

async function startDesktop(): Promise<void> {
  host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
  await focusWindow(session);
}

/** Quits from the tray, as a person ends the program, and starts it again after `meanwhile`. */
async function restart(meanwhile: () => Promise<void> = async () => undefined): Promise<void> {
  const tray = await session.bus.waitForTrayItem();
  await tray.choose("Quit");
  expect(await host.exited).toBe(0);
  await meanwhile();
  await startDesktop();
  page = await host.page("/chats/");
}

/** The thread with the other person open, showing every one of these texts. */
async function threadShows(...texts: string[]): Promise<void> {
  await (await waitForRow(page, "Chats", peer.account.username)).click();
  await waitForRole(page, "textbox", "Message");
  for (const text of texts) await waitForText(page, text);
}

async function openPasscodeSection(): Promise<void> {
  await (await waitForRole(page, "button", "Settings")).click();
  await (await waitForControl(page, "button", "Passcode lock")).click();
  await waitForRole(page, "heading", "Passcode lock");
}

/** The lock screen, and nothing of the chats behind it. */
async function lockScreenShown(): Promise<void> {
  await waitForRole(page, "heading", "Locked");
  await waitForText(page, "Enter your passcode.");
  expect(await page.$(byRole("list", "Chats"))).toBeNull();
}

const passcodeField = () => waitForRole(page, "textbox", "Passcode");
const fieldValue = async () => (await passcodeField()).evaluate((el) => (el as HTMLInputElement).value);
const isDisabled = async (name: string) => (await waitForRole(page, "button", name)).evaluate((el) => (el as HTMLButtonElement).disabled);

/** Types a passcode into the focused field and submits it with Enter. */
async function typePasscode(text: string): Promise<void> {
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

/** A wrong passcode typed and refused: the field empties once the attempt has ended. */
async function wrongPasscode(): Promise<string> {
  await (await passcodeField()).type("wrong-one");
  await page.keyboard.press("Enter");
  await waitFor(async () => (await fieldValue()) === "", "the field emptied");
  return (await (await waitForRole(page, "alert")).evaluate((el) => el.textContent ?? "")).trim();
}

beforeAll(async () => {
  [session, service] = await Promise.all([startSession(), startDevService()]);
  await startDesktop();
  account = await createAccount(service, `lock_${process.pid}`);
  page = await signIn(host, account, new Uint8Array(randomBytes(32)));
  await passNameStep(page, "Pia");
  peer = await startPeer(service, `lockpeer_${process.pid}`, account);
  chat = await peer.chatWith(account.userId);
  await peer.send(chat, "Written before the lock");
  await threadShows("Written before the lock");
});

afterAll(async () => {
  await host?.stop();
  await service?.stop();
  await session?.close();
});

describe("the passcode lock", () => {
  test("a passcode set in the settings is asked for first after a restart; the right one continues the start-up", async () => {
    await openPasscodeSection();
    await waitForText(page, "Off");
    await (await waitForRole(page, "button", "Set a passcode")).click();
    await (await waitForRole(page, "textbox", "New passcode")).type(passcode);
    await (await waitForRole(page, "textbox", "Type it again")).type(passcode);
    await (await waitForRole(page, "button", "Save passcode")).click();
    await waitForRole(page, "button", "Change passcode");
    await waitForRole(page, "button", "Lock now");
    expect(await visibleText(page)).toContain("On");

    await restart(() => peer.send(chat, "Written while the program was closed"));
    await lockScreenShown();
    // The field has the focus: typing goes into it at once.
    await typePasscode(passcode);
    await passNameStep(page, "Pia");
    await threadShows("Written before the lock", "Written while the program was closed");
  });

  test("“When hidden” locks as the window hides; what arrived while locked is in the thread after unlocking", async () => {
    await openPasscodeSection();
    await (await waitForRole(page, "combobox", "Auto-lock")).select("0");
    await page.keyboard.press("Escape");
    await threadShows("Written while the program was closed");

    await closeWindow(session);
    await lockScreenShown();
    await peer.send(chat, "Written while the window was locked");
    // Opened again as a second start does it.
    expect(await startSecondInstance(session, [])).toBe(0);
    await focusWindow(session);
    await lockScreenShown();
    await (await passcodeField()).type(passcode);
    await (await waitForRole(page, "button", "Unlock")).click();
    await passNameStep(page, "Pia");
    await threadShows("Written while the window was locked");
  });

  test("three wrong passcodes show the countdown, and the wait outlasts a restart", async () => {
    await openPasscodeSection();
    await (await waitForRole(page, "button", "Lock now")).click();
    await lockScreenShown();
    expect([await wrongPasscode(), await wrongPasscode()]).toEqual(["The passcode is not correct.", "The passcode is not correct."]);
    expect(await isDisabled("Unlock")).toBe(false);
    const third = await wrongPasscode();
    const start = Number(/^The passcode is not correct\. Try again in (\d+) s\.$/.exec(third)?.[1]);
    expect(start).toBeGreaterThan(25);
    expect(start).toBeLessThanOrEqual(30);
    expect(await isDisabled("Unlock")).toBe(true);
    await waitForText(page, `Try again in ${start - 2} s.`);

    await restart();
    await lockScreenShown();
    // Without an error the disabled button alone shows the wait.
    const button = await waitForControl(page, "button", "Try again in ");
    expect(await button.evaluate((el) => (el as HTMLButtonElement).disabled)).toBe(true);
    expect(await visibleText(page)).not.toContain("The passcode is not correct.");
    expect(await page.$(byRole("alert"))).toBeNull();
  });
});
