// Linking desktops of one account through their windows, as a person does it: a new desktop shows
// a QR code (read back here from a screenshot of its page, as a camera would) and its login code,
// which the first desktop pastes in Settings → Devices and approves; the new desktop then reads a
// message archived before it existed. A third desktop signs in by e-mail with the two-digit
// number typed on the first, both screens show the same handoff code, and once each user says so
// the third desktop opens the old chats.
import type { Page } from "puppeteer-core";
import decodeQR from "qr/decode.js";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { startHost, waitFor, type Host } from "./lib/host.ts";
import { byRole, visibleText, waitForControl, waitForRole, waitForText } from "./lib/screen.ts";
import { readPng } from "./lib/png.ts";
import { startSession, type Session } from "./lib/session.ts";

let service: DevService;
const desktops: { session: Session; host: Host }[] = [];
const email = `linking${process.pid}@example.test`;
const archived = "written before the other desktops";

async function desktop(): Promise<Host> {
  const session = await startSession();
  const host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
  desktops.push({ session, host });
  return host;
}

/** Quits a desktop before the end of the file. */
async function quit(host: Host): Promise<void> {
  const at = desktops.findIndex((d) => d.host === host);
  const [{ session }] = desktops.splice(at, 1);
  await host.stop();
  await session.close();
}

beforeAll(async () => {
  service = await startDevService();
});

afterAll(async () => {
  for (const { host, session } of desktops.reverse()) {
    await host.stop();
    await session.close();
  }
  await service?.stop();
});

async function mails(): Promise<{ code: string }[]> {
  const answer = await service.call("GET", `/v1/dev/mailbox?email=${encodeURIComponent(email)}`, null);
  return answer.body?.messages ?? [];
}

async function startEmailFlow(page: Page): Promise<void> {
  await (await waitForRole(page, "button", "Log in with email")).click();
  await (await waitForRole(page, "textbox", "Email")).type(email);
  await (await waitForRole(page, "button", "Continue")).click();
  await waitForRole(page, "heading", "Confirm it’s you");
}

const shellShown = async (page: Page) => {
  await waitForRole(page, "navigation", "Chats");
  await waitForRole(page, "list", "Chats");
};

const textOf = async (page: Page, role: string, name: string) => (await waitForRole(page, role, name)).evaluate((el) => el.textContent ?? "");

describe("linking desktops", () => {
  let first: Page;

  test("the first desktop signs up and archives a message", async () => {
    first = await (await desktop()).page("/index.html");
    await startEmailFlow(first);
    const seen = (await mails()).length;
    await (await first.waitForSelector("::-p-text(Code by email)"))!.click();
    const code = await waitFor(async () => {
      const now = await mails();
      return now.length > seen ? now[0]!.code : undefined;
    }, "the e-mail code");
    await (await waitForRole(first, "textbox", "Digit 1 of 6")).click();
    await first.keyboard.type(code);
    await (await waitForRole(first, "textbox", "Username")).type(`linking${process.pid}`);
    await (await waitForRole(first, "button", "Continue")).click();
    await waitForRole(first, "heading", "Your recovery key");
    await (await waitForRole(first, "button", "Continue")).click();
    await waitForRole(first, "heading", "Your name");
    await (await waitForRole(first, "textbox", "First name")).type("Linnea");
    await (await waitForRole(first, "button", "Continue")).click();
    await shellShown(first);
    await (await first.waitForSelector("::-p-text(Saved Messages)"))!.click();
    await (await waitForRole(first, "textbox", "Message")).type(archived);
    await first.keyboard.press("Enter");
    await waitFor(async () => !(await visibleText(first)).includes("Sending…") && (await visibleText(first)).includes(archived), "the sent message");
  });

  test("a new desktop shows a QR code of its login code; pasted in Settings → Devices and approved, it opens the old chats", async () => {
    const second = await desktop();
    const page = await second.page("/index.html");
    await waitForRole(page, "heading", "Log in to Nalvek");
    const qr = await waitForRole(page, "img", "QR code for logging in", 60_000);
    const loginCode = await textOf(page, "status", "Login code");
    const shot = Buffer.from(await qr.screenshot({ type: "png", captureBeyondViewport: false }));
    const scanned = decodeQR(readPng(shot));
    expect(scanned).toMatch(/^https:\/\/[^/]+\/qr#/);
    expect(scanned.slice(scanned.indexOf("#") + 1)).toBe(loginCode);

    await (await waitForRole(first, "button", "Settings")).click();
    await (await waitForControl(first, "button", "Devices")).click();
    await (await waitForRole(first, "textbox", "Approve a QR login: paste the code from the new device")).type(loginCode);
    await (await waitForRole(first, "button", "Continue")).click();
    await waitForRole(first, "heading", "Log in on Nalvek for Linux?");
    await waitForText(first, "Only if it’s your device, in front of you. It will see all your chats.");
    await (await first.waitForSelector(`${byRole("group", "Approve a login")} >>> ${byRole("button", "Yes, log in")}`))!.click();
    await waitForText(first, "Done. The new device is logging in.");
    await (await waitForRole(first, "button", "Back to chats")).click();

    await waitFor(() => new URL(page.url()).pathname === "/chats/", "the chats page", 30_000);
    await shellShown(page);
    await (await page.waitForSelector("::-p-text(Saved Messages)"))!.click();
    await waitForText(page, archived);
    expect(await visibleText(page)).not.toContain("Old chats");
    // Holding the history key, it would answer the next desktop's request as readily as the first.
    await quit(second);
  });

  test("a third desktop signs in with the number typed on the first, compares the handoff code and opens the old chats", async () => {
    const page = await (await desktop()).page("/index.html");
    await startEmailFlow(page);
    await (await page.waitForSelector("::-p-text(Type a number on a device where you’re logged in.)"))!.click();
    await waitForRole(page, "heading", "Approve on another device");
    const number = (await textOf(page, "group", "Number")).trim();
    expect(number).toMatch(/^\d{2}$/);

    const request = await waitForRole(first, "dialog", "Login request", 30_000);
    await waitForText(first, "Log in on another device?");
    await (await request.waitForSelector(byRole("textbox", "Number")))!.type(number);
    await (await request.waitForSelector(byRole("button", "Log in")))!.click();
    await waitForText(first, "Done. That device is logging in.");

    await waitFor(() => new URL(page.url()).pathname === "/chats/", "the chats page", 30_000);
    await shellShown(page);
    await waitForRole(page, "region", "Old chats");
    // The unlock form asked the other devices as it opened; the code brings its device way forward.
    const requesterCode = (await textOf(page, "group", "Code")).trim();
    const answering = await waitForRole(first, "dialog", "Open your messages?", 30_000);
    await waitForText(first, "Does your new device show this code?");
    const answererCode = await waitFor(async () => (await answering.$(byRole("group", "Code")))?.evaluate((el) => el.textContent ?? ""), "the code");
    expect(requesterCode).toMatch(/^\d{3} \d{3}$/);
    expect(answererCode.trim()).toBe(requesterCode);

    await (await waitForRole(page, "button", "Yes, same code")).click();
    await waitForText(page, "Waiting for your other device…");
    await (await answering.waitForSelector(byRole("button", "Yes, same code")))!.click();

    await waitFor(async () => !(await page.$(byRole("region", "Old chats"))), "the Old chats prompt to go", 30_000);
    await shellShown(page);
    await (await page.waitForSelector("::-p-text(Saved Messages)"))!.click();
    await waitForText(page, archived);
  });
});
