// Signing up and in through the real window against the development service, as a person does
// it: the sign-in page's steps found by role and text, the e-mail code read from the service's
// mailbox, the recovery key saved through the host; a restart that stays signed in; a second
// desktop of the same account that signs in by e-mail code and opens the old chats with the
// recovery key.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { appOrigin, startHost, waitFor, type Host } from "./lib/host.ts";
import { visibleText, waitForRole, waitForText } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";

let service: DevService;
let first: { session: Session; host: Host };
let second: { session: Session; host: Host } | null = null;
let people = 0;
const newEmail = () => `signin${process.pid}x${people++}@example.test`;

const savedKeyFile = () => join(first.session.home, "saved-recovery-key.txt");

async function startDesktop(session: Session): Promise<Host> {
  return startHost(session, [], {
    NALVEK_DEV_API_ORIGIN: service.origin,
    NALVEK_DEV_CA_FILE: service.caFile,
    NALVEK_TEST_SAVE_PATH: join(session.home, "saved-recovery-key.txt"),
  });
}

async function setDifficulty(bits: number): Promise<void> {
  const answer = await service.call("PUT", "/v1/dev/limits", { powDifficulty: bits });
  if (answer.status >= 300) throw new Error(`limits: ${answer.status}`);
}

beforeAll(async () => {
  service = await startDevService();
  const session = await startSession();
  first = { session, host: await startDesktop(session) };
});

afterAll(async () => {
  for (const desktop of [second, first]) {
    await desktop?.host.stop();
    await desktop?.session.close();
  }
  await service?.stop();
});

async function mails(email: string): Promise<{ code: string }[]> {
  const answer = await service.call("GET", `/v1/dev/mailbox?email=${encodeURIComponent(email)}`, null);
  return answer.body?.messages ?? [];
}

/** The sign-in page's first steps: "Log in with email", the address, then the ways to confirm. */
async function startEmailFlow(page: Page, email: string): Promise<void> {
  await (await waitForRole(page, "button", "Log in with email")).click();
  await (await waitForRole(page, "textbox", "Email")).type(email);
  await (await waitForRole(page, "button", "Continue")).click();
}

/** "Code by email", then the code from the mailbox typed into the six boxes. */
async function confirmByEmail(page: Page, email: string): Promise<void> {
  await waitForRole(page, "heading", "Confirm it’s you");
  const seen = (await mails(email)).length;
  await (await page.waitForSelector("::-p-text(Code by email)"))!.click();
  await waitForRole(page, "heading", "Enter the 6-digit code");
  const code = await waitFor(async () => {
    const now = await mails(email);
    return now.length > seen ? now[0]!.code : undefined;
  }, "the e-mail code");
  await (await waitForRole(page, "textbox", "Digit 1 of 6")).click();
  await page.keyboard.type(code);
}

/** Frames the page drew in a second, counted inside the page. */
const framesInASecond = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        let frames = 0;
        const end = performance.now() + 1000;
        const tick = () => (performance.now() < end ? (frames++, requestAnimationFrame(tick)) : resolve(frames));
        requestAnimationFrame(tick);
      }),
  );

const shellShown = async (page: Page) => {
  await waitForRole(page, "navigation", "Chats");
  await waitForRole(page, "list", "Chats");
};

describe("the proof of work", () => {
  test("at difficulty 28 the page keeps drawing and going back cancels it at once", async () => {
    // High enough that the search cannot end by chance before the back click.
    await setDifficulty(28);
    try {
      const page = await first.host.page("/index.html");
      await startEmailFlow(page, newEmail());
      await waitForRole(page, "button", "Checking this device…");
      expect(await framesInASecond(page)).toBeGreaterThan(15);
      await (await waitForRole(page, "button", "Log in with a QR code")).click();
      await waitForRole(page, "heading", "Log in to Nalvek", 2000);
      expect(await visibleText(page)).not.toContain("Checking this device…");
    } finally {
      await setDifficulty(16);
    }
  });
});

describe("a new account and its second desktop", () => {
  const email = newEmail();
  const username = `signin${process.pid}`;
  let recoveryKey = "";

  test("signs up: e-mail code, username, recovery key saved as a file, name, then the chats", async () => {
    const page = await first.host.page("/index.html");
    await page.reload();
    await startEmailFlow(page, email);
    await confirmByEmail(page, email);

    await waitForRole(page, "heading", "Choose a username");
    await waitForRole(page, "img", "Step 2 of 4");
    await (await waitForRole(page, "textbox", "Username")).type(username);
    await waitForText(page, "Looks good");
    await (await waitForRole(page, "button", "Continue")).click();

    await waitForRole(page, "heading", "Your recovery key");
    const shown = await (await waitForRole(page, "group", "Recovery key")).evaluate((el) => el.textContent ?? "");
    expect(shown).toMatch(/^([0-9A-HJKMNP-TV-Z]{4}-){7}[0-9A-HJKMNP-TV-Z]{4}$/);
    recoveryKey = shown;
    await waitForText(page, "Keep it somewhere safe");
    await (await waitForRole(page, "button", "Save as file")).click();
    await waitFor(
      async () => (await readFile(savedKeyFile(), "utf8").catch(() => "")) === `Nalvek recovery key\n\n${recoveryKey}\n`,
      "the saved key",
    );

    await (await waitForRole(page, "button", "Continue")).click();
    await waitFor(() => new URL(page.url()).pathname === "/chats/", "the chats page");
    await waitForRole(page, "heading", "Your name");
    await (await waitForRole(page, "textbox", "First name")).type("Signe");
    await (await waitForRole(page, "button", "Continue")).click();
    await shellShown(page);

    // Something for the second desktop to find in the archive.
    await (await page.waitForSelector("::-p-text(Saved Messages)"))!.click();
    await (await waitForRole(page, "textbox", "Message")).type("written before the second desktop");
    await page.keyboard.press("Enter");
    await waitFor(
      async () => !(await visibleText(page)).includes("Sending…") && (await visibleText(page)).includes("written before the second desktop"),
      "the sent message",
    );
  });

  test("stays signed in across a quit and a new start; the sign-in page then never shows a form", async () => {
    const tray = await first.session.bus.waitForTrayItem();
    await tray.choose("Quit");
    expect(await first.host.exited).toBe(0);
    first.host = await startDesktop(first.session);
    const page = await first.host.page("/chats/");
    await shellShown(page);

    // The start page once more, watched from its first node on.
    await page.evaluateOnNewDocument(`document.addEventListener("DOMContentLoaded", () => {
      if (location.pathname !== "/") return;
      new MutationObserver(() => {
        if (document.querySelector("form, input, button")) sessionStorage.setItem("saw-a-form", "1");
      }).observe(document.body, { childList: true, subtree: true });
    })`);
    await page.goto(`${appOrigin}/`);
    await waitFor(() => new URL(page.url()).pathname === "/chats/", "the chats page");
    await shellShown(page);
    expect(await page.evaluate(() => sessionStorage.getItem("saw-a-form"))).toBeNull();
  });

  test("a second desktop signs in by e-mail code, waits for confirmation, then opens the old chats with the recovery key", async () => {
    const session = await startSession();
    second = { session, host: await startDesktop(session) };
    const page = await second.host.page("/index.html");
    await startEmailFlow(page, email);
    await confirmByEmail(page, email);
    await waitFor(() => new URL(page.url()).pathname === "/chats/", "the chats page");
    await waitForText(page, "Confirm this login from one of your other devices.");

    // The development control stands in for the first desktop's "It’s me".
    const userId = await (await first.host.page("/chats/")).evaluate(() => JSON.parse(localStorage.getItem("cv-me") ?? "{}").id as string);
    const control = await service.call("POST", `/v1/dev/accounts/${userId}/sessions`, {});
    const sessions = await fetchAs(control.body.accessToken, "/v1/sessions");
    const unconfirmed = sessions.sessions.find((s: { confirmed: boolean }) => !s.confirmed);
    expect((await service.call("POST", `/v1/dev/sessions/${unconfirmed.id}/confirm`, {})).status).toBeLessThan(300);
    // Holding the history key, the first desktop would answer this one's key request by itself and
    // bring the unlock form's device way forward; the recovery key is the way tried here.
    await first.host.stop();

    await shellShown(page);
    await waitForRole(page, "region", "Old chats");
    await waitForText(page, "They sync after a device where you’re logged in approves this one.");
    await (await page.waitForSelector("::-p-text(The key you saved when you made your account.)"))!.click();
    await (await waitForRole(page, "textbox", "Recovery key")).type(recoveryKey.toLowerCase());
    await (await waitForRole(page, "button", "Use recovery key")).click();

    await waitFor(async () => !(await page.$('::-p-aria([name="Old chats"][role="region"])')), "the prompt to go", 20000);
    await shellShown(page);
    await (await page.waitForSelector("::-p-text(Saved Messages)"))!.click();
    await waitForText(page, "written before the second desktop");
  });
});

/** A GET with a bearer token, through the service helper's CA. */
async function fetchAs(token: string, path: string): Promise<any> {
  const { request } = await import("node:https");
  return new Promise((resolve, reject) => {
    const sent = request(`${service.origin}${path}`, { ca: service.ca, headers: { Authorization: `Bearer ${token}` } }, (res) => {
      const parts: Buffer[] = [];
      res.on("data", (part: Buffer) => parts.push(part));
      res.on("end", () => resolve(JSON.parse(Buffer.concat(parts).toString())));
    });
    sent.on("error", reject);
    sent.end();
  });
}
