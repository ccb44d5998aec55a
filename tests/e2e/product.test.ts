// The product as two people use it, each in a real window of their own: sign-up, a conversation
// with text, a photo, a file and a voice note, replies, reactions, edits, deletion, receipts and
// typing, the same history after both quit and start again; then the first person's second
// desktop, linked by the QR code read from its window, and a third, signed in by e-mail with the
// number typed on the first and given the old chats through the compared handoff code; the other
// person's safety number for the first then changes and the chat is no longer marked verified.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { ElementHandle, Page } from "puppeteer-core";
import decodeQR from "qr/decode.js";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { appOrigin, startHost, waitFor, type Host } from "./lib/host.ts";
import { png, readPng } from "./lib/png.ts";
import { byRole, rows, roleAndName, visibleText, waitForControl, waitForRole, waitForRow, waitForText } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";
import { focusWindow } from "./lib/window.ts";

let service: DevService;

interface Desktop {
  session: Session;
  host: Host;
  page: Page;
}

interface Person {
  email: string;
  username: string;
  name: string;
  desktop: Desktop;
}

// Ended after the file, whatever state a failure left them in.
const sessions = new Set<Session>();
const hosts = new Set<Host>();
const tag = process.pid.toString(36);

async function startDesktop(session: Session, path: string): Promise<Desktop> {
  const host = await startHost(session, [], {
    NALVEK_DEV_API_ORIGIN: service.origin,
    NALVEK_DEV_CA_FILE: service.caFile,
    // The engine's own microphone, a beep, allowed without asking (development builds pass these on).
    QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream",
  });
  hosts.add(host);
  const page = await host.page(path);
  // Xvfb has no window manager to give the window the focus a person's click would.
  await focusWindow(session);
  return { session, host, page };
}

async function newDesktop(): Promise<Desktop> {
  const session = await startSession();
  sessions.add(session);
  return startDesktop(session, "/index.html");
}

/** Quits from the tray, as a person ends the program; the session stays for a new start. */
async function quit(desktop: Desktop): Promise<void> {
  const tray = await desktop.session.bus.waitForTrayItem();
  await tray.choose("Quit");
  expect(await desktop.host.exited).toBe(0);
  hosts.delete(desktop.host);
}

/** Quits and ends the desktop session too (a device not needed any more in this file). */
async function retire(desktop: Desktop): Promise<void> {
  await quit(desktop);
  await desktop.session.close();
  sessions.delete(desktop.session);
}

beforeAll(async () => {
  service = await startDevService();
});

afterAll(async () => {
  for (const host of hosts) await host.stop();
  for (const session of sessions) await session.close();
  await service?.stop();
});

async function mails(email: string): Promise<{ code: string }[]> {
  const answer = await service.call("GET", `/v1/dev/mailbox?email=${encodeURIComponent(email)}`, null);
  return answer.body?.messages ?? [];
}

async function startEmailFlow(page: Page, email: string): Promise<void> {
  await (await waitForRole(page, "button", "Log in with email")).click();
  await (await waitForRole(page, "textbox", "Email")).type(email);
  await (await waitForRole(page, "button", "Continue")).click();
  await waitForRole(page, "heading", "Confirm it’s you");
}

const shellShown = async (page: Page) => {
  await waitForRole(page, "navigation", "Chats", 60_000);
  await waitForRole(page, "list", "Chats");
};

/** Sign-up through the page: e-mail code, username, recovery key, name, then the chats. */
async function signUp(person: Omit<Person, "desktop">): Promise<Person> {
  const desktop = await newDesktop();
  const { page } = desktop;
  await startEmailFlow(page, person.email);
  const seen = (await mails(person.email)).length;
  await (await page.waitForSelector("::-p-text(Code by email)"))!.click();
  const code = await waitFor(async () => {
    const now = await mails(person.email);
    return now.length > seen ? now[0]!.code : undefined;
  }, "the e-mail code");
  await (await waitForRole(page, "textbox", "Digit 1 of 6")).click();
  await page.keyboard.type(code);
  await (await waitForRole(page, "textbox", "Username")).type(person.username);
  await (await waitForRole(page, "button", "Continue")).click();
  await waitForRole(page, "heading", "Your recovery key");
  await (await waitForRole(page, "button", "Continue")).click();
  await (await waitForRole(page, "textbox", "First name", 60_000)).type(person.name);
  await (await waitForRole(page, "button", "Continue")).click();
  await shellShown(page);
  return { ...person, desktop };
}

const innerText = (element: ElementHandle) => element.evaluate((el) => (el as HTMLElement).innerText);

/** The chat list's row for this person, named by their profile name or their username. */
function chatRow(page: Page, other: Person): Promise<ElementHandle> {
  return waitFor(
    async () => (await rows(page, "Chats")).find((r) => r.name.startsWith(other.name) || r.name.startsWith(other.username))?.row,
    `the row of ${other.name}`,
    60_000,
  );
}

/** The thread's list item that shows this text. */
function message(page: Page, text: string, timeoutMs = 60_000): Promise<ElementHandle> {
  return waitFor(
    async () => {
      for (const { row } of await rows(page, "Messages")) if ((await innerText(row)).includes(text)) return row;
      return undefined;
    },
    `the message "${text}"`,
    timeoutMs,
  );
}

const within = (item: ElementHandle, role: string, name: string) =>
  waitFor(async () => (await item.$(byRole(role, name))) ?? undefined, `the ${role} "${name}"`, 60_000);

/** Chooses an item of the message's "Message options" menu. */
async function messageAction(page: Page, text: string, action: string): Promise<void> {
  const item = await message(page, text);
  await item.hover();
  // The accessibility tree gives a menu's button a role of its own.
  await (await waitFor(async () => (await item.$('::-p-aria("Message options")')) ?? undefined, "the message's options")).click();
  await (await waitForRole(page, "menuitem", action)).click();
}

async function send(page: Page, text: string): Promise<void> {
  await (await waitForRole(page, "textbox", "Message")).click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

/** Records about two seconds from the engine's fake microphone and sends it. */
async function recordVoiceNote(page: Page): Promise<void> {
  await (await waitForRole(page, "button", "Record voice message")).click();
  const recording = await waitForRole(page, "group", "Recording");
  const clock = await waitFor(async () => (await recording.$(byRole("timer"))) ?? undefined, "the recording's clock");
  await waitFor(async () => /^0:0[2-9]$/.test(await textOf(clock)), "two seconds recorded");
  await (await waitForRole(page, "button", "Send voice message")).click();
}

/** The open chat's title, once it names this person. */
function chatHeading(page: Page, other: Person): Promise<ElementHandle> {
  return waitFor(
    async () => {
      for (const heading of await page.$$(byRole("heading"))) {
        const { name } = await roleAndName(page, heading);
        if (name === other.name || name.includes(other.username)) return heading;
      }
      return undefined;
    },
    `the chat with ${other.name}`,
    60_000,
  );
}

async function openChat(page: Page, other: Person): Promise<void> {
  await (await chatRow(page, other)).click();
  await chatHeading(page, other);
}

/**
 * Each entry of the thread as shown, with its marks (receipts, photos), once the thread holds every
 * one of `texts`. A voice note stands as its name, since its clock shows where playing stopped.
 */
async function history(page: Page, texts: string[]): Promise<string[]> {
  for (const text of texts) await message(page, text);
  return Promise.all(
    (await rows(page, "Messages")).map(async ({ row }) => {
      const shown = await row.evaluate((el) => {
        const copy = el.cloneNode(true) as HTMLElement;
        for (const voice of copy.querySelectorAll('[role="group"][aria-label^="Voice message"]'))
          voice.replaceWith(voice.getAttribute("aria-label")!);
        document.body.append(copy);
        const text = copy.innerText;
        copy.remove();
        return text;
      });
      const marked = [...(await row.$$(byRole("img"))), ...(await row.$$(byRole("button", "Open photo")))];
      const marks = await Promise.all(marked.map(async (element) => (await roleAndName(page, element)).name));
      return [shown.replace(/\s+/g, " ").trim(), ...marks.filter((m) => m !== "")].join(" | ");
    }),
  );
}

/** The thread once each of the user's messages reads Read and no photo is still loading. */
const settledHistory = (page: Page, texts: string[]) =>
  waitFor(
    async () => {
      const entries = await history(page, texts);
      return entries.some((e) => / \| (Sending…|Sent|Delivered)\b|Loading/.test(e)) ? undefined : entries;
    },
    "the thread to settle",
    60_000,
  );

/** The thread (seen through `view`) once it is as expected, or as it is when that never comes. */
async function historyAsExpected(page: Page, texts: string[], view: (entries: string[]) => string[], expected: string[]): Promise<string[]> {
  let last: string[] = [];
  const same = (entries: string[]) => JSON.stringify(entries) === JSON.stringify(expected);
  await waitFor(async () => same((last = view(await history(page, texts)))), "the thread as expected", 30_000).catch(() => undefined);
  return last;
}

/**
 * The thread of a new desktop of Ada's starts as her first desktop showed it, but for the receipts:
 * they are news to the devices in the chat at the time, not part of the history.
 */
async function sameAsAdaSaw(page: Page): Promise<void> {
  const withoutReceipts = (entries: string[]) => entries.map((e) => e.replace(/ \| (Sent|Delivered|Read)\b/g, ""));
  const expected = withoutReceipts(said.adaSaw);
  const shown = await historyAsExpected(page, said.kept, (entries) => withoutReceipts(entries.slice(0, expected.length)), expected);
  expect(shown).toEqual(expected);
}

const textOf = async (element: ElementHandle) => ((await element.evaluate((el) => el.textContent ?? "")) as string).trim();

/** The chat's safety number as its information panel shows it (the panel is opened when closed). */
async function safetyNumber(page: Page): Promise<string> {
  if (!(await page.$(byRole("region", "Encryption")))) await (await waitForRole(page, "button", "Chat information")).click();
  const section = await waitForRole(page, "region", "Encryption", 60_000);
  return textOf(await within(section, "group", "Safety number"));
}

const verifiedMark = (page: Page) => page.$(byRole("img", "Verified"));

let ada: Person;
let ben: Person;

const photoName = "harbour.png";
const fileName = "timetable.pdf";
const pdf = Buffer.from("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
const said = {
  hello: "Hello Ben, it is Ada",
  answer: "Hi Ada, good to hear from you",
  reply: "Yes, the ferry at nine",
  typo: "See you at the pier tomorow",
  fixed: "See you at the pier tomorrow",
  gone: "A message for nobody",
  /** The texts of the conversation that both threads keep across the restart. */
  kept: [] as string[],
  /** Ada's thread with Ben after the restart, as her first desktop shows it. */
  adaSaw: [] as string[],
};

describe("two people", { timeout: 180_000 }, () => {
  test("both sign up in windows of their own", async () => {
    // One after the other: two web engines starting at once on CI's two cores would be slow to answer.
    ada = await signUp({ email: `ada${tag}@example.test`, username: `ada_${tag}`, name: "Ada" });
    ben = await signUp({ email: `ben${tag}@example.test`, username: `ben_${tag}`, name: "Ben" });
  });

  test("a link to the other person opens a chat; the first text is a request until accepted, then answered; receipts and typing show", async () => {
    const a = ada.desktop.page;
    const b = ben.desktop.page;
    await a.goto(`${appOrigin}/chats/#with=${ben.username}`);
    await chatHeading(a, ben);
    await send(a, said.hello);
    const mine = await message(a, said.hello);
    await waitFor(async () => (await mine.$(byRole("img", "Delivered"))) ?? (await mine.$(byRole("img", "Sent"))) ?? undefined, "the sent mark");

    const request = await chatRow(b, ada);
    await waitFor(async () => (await innerText(request)).includes("Message request"), "the request in Ben's list");
    await request.click();
    await message(b, said.hello);
    expect(await b.$(byRole("textbox", "Message"))).toBeNull();
    await (await waitForRole(b, "button", "Accept")).click();
    await waitFor(async () => (await (await message(a, said.hello)).$(byRole("img", "Read"))) ?? undefined, "the read mark", 60_000);

    // Typing goes out at most every few seconds, so Ben keeps typing until Ada's header shows it.
    await (await waitForRole(b, "textbox", "Message")).click();
    await waitFor(
      async () => {
        await b.keyboard.type("H");
        return (await visibleText(a)).includes("typing…");
      },
      "typing… at Ada",
      30_000,
    );
    await b.keyboard.down("Control");
    await b.keyboard.press("a");
    await b.keyboard.up("Control");
    await b.keyboard.type(said.answer);
    await b.keyboard.press("Enter");
    await message(a, said.answer);
    await waitFor(async () => !(await visibleText(a)).includes("typing…"), "typing… to go", 30_000);
  });

  test("a photo, a file and a voice note from Ada reach Ben, and a voice note from Ben reaches her", async () => {
    const a = ada.desktop.page;
    const b = ben.desktop.page;
    const photoPath = join(ada.desktop.session.home, photoName);
    const pdfPath = join(ada.desktop.session.home, fileName);
    writeFileSync(photoPath, png(320, 200, [30, 110, 190]));
    writeFileSync(pdfPath, pdf);
    const [chooser] = await Promise.all([a.waitForFileChooser(), (await waitForRole(a, "button", "Attach files")).click()]);
    await chooser.accept([photoPath, pdfPath]);
    const sheet = await waitForRole(a, "dialog", "2 Files");
    await (await sheet.$(byRole("button", "Send")))!.click();
    await within(b, "button", "Open photo");
    await within(b, "group", fileName);

    await recordVoiceNote(a);
    const voice = await waitForControl(b, "group", "Voice message, 0:0", 60_000);
    await (await voice.$(byRole("button", "Play voice message")))!.click();
    await waitForControl(b, "button", "Pause voice message", 30_000);

    // And one back, recorded in Ben's window.
    await recordVoiceNote(b);
    await waitFor(async () => (await a.$$(byRole("button", "Play voice message"))).length === 2, "Ben's voice note at Ada", 60_000);
  });

  test("Ben replies and reacts; Ada edits one message and deletes another for everyone", async () => {
    const a = ada.desktop.page;
    const b = ben.desktop.page;
    await messageAction(b, said.hello, "Reply");
    await waitForText(b, "Reply to Ada");
    await send(b, said.reply);
    const reply = await message(a, said.reply);
    expect(await innerText(reply)).toContain(said.hello);

    const hello = await message(b, said.hello);
    await hello.hover();
    await (await within(hello, "button", "Add a reaction")).click();
    await (await waitForRole(b, "button", "React with 👍")).click();
    await within(await message(a, said.hello), "button", "👍 1: Ben");

    await send(a, said.typo);
    await message(b, said.typo);
    await messageAction(a, said.typo, "Edit");
    await waitForText(a, "Edit message");
    const field = await waitForRole(a, "textbox", "Message");
    await field.evaluate((el) => (el as HTMLTextAreaElement).select());
    await a.keyboard.type(said.fixed);
    await a.keyboard.press("Enter");
    const edited = await message(b, said.fixed);
    expect(await innerText(edited)).toContain("edited");
    expect(await visibleText(b)).not.toContain(said.typo);

    await send(a, said.gone);
    await message(b, said.gone);
    await messageAction(a, said.gone, "Delete for everyone");
    await waitFor(async () => !(await visibleText(b)).includes(said.gone), "the message to go from Ben's thread", 60_000);
    await waitForText(a, "This message was deleted.");
  });

  test("after both quit and start again, each window shows the same history", async () => {
    const shown = [said.hello, said.answer, said.reply, said.fixed];
    const before = await Promise.all([ada, ben].map((p) => settledHistory(p.desktop.page, shown)));
    await Promise.all([ada, ben].map((p) => quit(p.desktop)));
    for (const person of [ada, ben]) {
      person.desktop = await startDesktop(person.desktop.session, "/chats/");
      await shellShown(person.desktop.page);
    }
    await openChat(ada.desktop.page, ben);
    await openChat(ben.desktop.page, ada);
    // What was deleted for everyone is gone from the service and the caches; its placeholder was
    // only for the window that saw it go.
    const deleted = (entries: string[]) => entries.filter((e) => !e.includes("This message was deleted."));
    for (const entries of before) expect(entries.length - deleted(entries).length).toBe(1);
    const after = await Promise.all([ada, ben].map((p, i) => historyAsExpected(p.desktop.page, shown, (e) => e, deleted(before[i]!))));
    expect(after).toEqual(before.map(deleted));
    for (const entries of after) expect(entries.join("\n")).not.toContain(said.gone);
    said.kept = shown;
    said.adaSaw = after[0]!;
  });
});

describe("a second device", { timeout: 180_000 }, () => {
  let firstSeen = "";

  test("Ben's chat with Ada shows her safety number, verified as first seen", async () => {
    const b = ben.desktop.page;
    firstSeen = await safetyNumber(b);
    expect(firstSeen).toMatch(/^\d{60}$/);
    await waitFor(async () => (await verifiedMark(b)) ?? undefined, "the verified mark", 60_000);
    expect(await safetyNumber(ada.desktop.page)).toBe(firstSeen);
  });

  test("a new desktop shows a QR code; scanned from its window and approved by the first, it reads the old chat and joins it", async () => {
    const first = ada.desktop.page;
    const second = await newDesktop();
    const page = second.page;
    await waitForRole(page, "heading", "Log in to Nalvek");
    const qr = await waitForRole(page, "img", "QR code for logging in", 60_000);
    const scanned = decodeQR(readPng(Buffer.from(await qr.screenshot({ type: "png", captureBeyondViewport: false }))));
    expect(scanned).toMatch(/^https:\/\/[^/]+\/qr#[A-Za-z0-9_-]{43}\.[A-Za-z0-9_-]{43}$/);

    // No camera on this desktop: the scanned address is pasted where the page says.
    await (await waitForRole(first, "button", "Settings")).click();
    await (await waitForControl(first, "button", "Devices")).click();
    await (await waitForRole(first, "textbox", "Approve a QR login: paste the code from the new device")).type(scanned);
    await (await waitForRole(first, "button", "Continue")).click();
    await waitForRole(first, "heading", "Log in on Nalvek for Linux?");
    await (await first.waitForSelector(`${byRole("group", "Approve a login")} >>> ${byRole("button", "Yes, log in")}`))!.click();
    await waitForText(first, "Done. The new device is logging in.");
    await (await waitForRole(first, "button", "Back to chats")).click();

    // The code's secret brought the history key: the chat with Ben is there, old messages and all.
    await waitFor(() => new URL(page.url()).pathname === "/chats/", "the chats page", 60_000);
    await shellShown(page);
    await openChat(page, ben);
    await sameAsAdaSaw(page);
    expect(await visibleText(page)).not.toContain("Old chats");
    expect(await visibleText(page)).not.toContain(said.gone);

    const b = ben.desktop.page;
    await send(b, "Ada, is this your new computer?");
    await message(page, "Ada, is this your new computer?");
    await send(page, "Yes, writing from it now");
    await message(b, "Yes, writing from it now");
    await message(first, "Yes, writing from it now");
    // Holding the history key, it would answer the next desktop's key request as readily as the first.
    await retire(second);
  });

  let third: Desktop;

  test("a third desktop signs in by e-mail with the number typed on the first, both show the same code, and it opens the old chat", async () => {
    const first = ada.desktop.page;
    third = await newDesktop();
    const page = third.page;
    await startEmailFlow(page, ada.email);
    await (await page.waitForSelector("::-p-text(Type a number on a device where you’re logged in.)"))!.click();
    await waitForRole(page, "heading", "Approve on another device");
    const number = await textOf(await waitForRole(page, "group", "Number"));
    expect(number).toMatch(/^\d{2}$/);

    const request = await waitForRole(first, "dialog", "Login request", 60_000);
    await (await request.waitForSelector(byRole("textbox", "Number")))!.type(number);
    await (await request.waitForSelector(byRole("button", "Log in")))!.click();
    await waitForText(first, "Done. That device is logging in.");

    await waitFor(() => new URL(page.url()).pathname === "/chats/", "the chats page", 60_000);
    await shellShown(page);
    await waitForRole(page, "region", "Old chats");
    const requesterCode = await textOf(await waitForRole(page, "group", "Code", 60_000));
    const answering = await waitForRole(first, "dialog", "Open your messages?", 60_000);
    await waitForText(first, "Does your new device show this code?");
    const answererCode = await waitFor(async () => {
      const code = await answering.$(byRole("group", "Code"));
      return code ? textOf(code) : undefined;
    }, "the code on the first desktop");
    expect(requesterCode).toMatch(/^\d{3} \d{3}$/);
    expect(answererCode).toBe(requesterCode);

    await (await waitForRole(page, "button", "Yes, same code")).click();
    await waitForText(page, "Waiting for your other device…");
    await (await answering.waitForSelector(byRole("button", "Yes, same code")))!.click();

    await waitFor(async () => !(await page.$(byRole("region", "Old chats"))), "the Old chats prompt to go", 60_000);
    await shellShown(page);
    await openChat(page, ben);
    await sameAsAdaSaw(page);
    await message(page, "Yes, writing from it now");
  });

  test("Ada's new desktops change Ben's safety number for her, and the verified mark goes", async () => {
    const b = ben.desktop.page;
    // The number is computed again as the chat opens.
    await (await waitForRole(b, "button", "Chat information")).click();
    await (await waitForRow(b, "Chats", "Saved Messages")).click();
    await openChat(b, ada);
    const changed = await waitFor(
      async () => {
        const now = await safetyNumber(b);
        return now !== firstSeen ? now : undefined;
      },
      "a new safety number",
      60_000,
    );
    expect(changed).toMatch(/^\d{60}$/);
    await waitFor(async () => !(await verifiedMark(b)), "the verified mark to go", 60_000);
    expect(await safetyNumber(third.page)).toBe(changed);
  });
});
