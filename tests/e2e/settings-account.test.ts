// The Account settings in the real host against the development service, one account through
// every change in turn: each change reaches the service and shows on the page, and a refused one
// (a taken username, a wrong password or code) shows its text and changes nothing. The account
// starts without a password, so the first proofs of identity go by email code.
import { randomBytes } from "node:crypto";
import type { ElementHandle, Page } from "puppeteer-core";
import { TOTP } from "otpauth";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { createAccount, newLogin, signIn, type TestAccount } from "./lib/accounts.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { startHost, waitFor, type Host } from "./lib/host.ts";
import { byRole, roleAndName, rows, visibleText, waitForControl, waitForRole, waitForText } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";
import { callAs } from "./lib/settings-fixtures.ts";
import { focusWindow } from "./lib/window.ts";

let session: Session;
let service: DevService;
let host: Host;
let account: TestAccount;
let email: string;
let page: Page;
const password = "correct horse battery";

beforeAll(async () => {
  [session, service] = await Promise.all([startSession(), startDevService()]);
  host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
  await focusWindow(session);
  const username = `acct${process.pid}`;
  email = `${username}@example.test`;
  const made = await service.call("POST", "/v1/dev/accounts", { username, email });
  if (made.status !== 200) throw new Error(`the account: ${made.status}`);
  account = made.body as TestAccount;
  page = await signIn(host, account, new Uint8Array(randomBytes(32)));
  await chatsShown(page);
  await openAccount();
});

afterAll(async () => {
  await host?.stop();
  await service?.stop();
  await session?.close();
});

/** The chats shell for good, past the name step of a first start. */
async function chatsShown(shown: Page): Promise<void> {
  let named = false;
  await waitFor(
    async () => {
      if (!named && (await shown.$(byRole("textbox", "First name")))) {
        await (await waitForRole(shown, "textbox", "First name")).type("Sam");
        await (await waitForRole(shown, "button", "Continue")).click();
        named = true;
        return undefined;
      }
      const done = await shown.evaluate(() => (JSON.parse(localStorage.getItem("cv-me") ?? "{}") as { named?: boolean }).named === true);
      return done && (await shown.$(byRole("navigation", "Chats"))) !== null;
    },
    "the chats past the name step",
    30_000,
  );
}

async function openAccount(): Promise<void> {
  await (await waitForRole(page, "button", "Settings")).click();
  await (await waitForControl(page, "button", "Account")).click();
  await waitForRole(page, "heading", "Account");
  await waitForRole(page, "region", "Username");
}

/** A text of the page, once it shows (the page's text goes into the failure when it does not). */
async function shows(text: string): Promise<void> {
  await waitForText(page, text, 20_000).catch(async (failure: unknown) => {
    throw new Error(`${String(failure)}; the page shows: ${await visibleText(page)}`);
  });
}

/** A control inside the part of the section with this heading. */
function inPart(title: string, role: string, name: string): Promise<ElementHandle> {
  return waitFor(async () => {
    const part = await page.$(byRole("region", title));
    return (await part?.$(byRole(role, name))) ?? undefined;
  }, `the ${role} ${name} in ${title}`);
}

/** The first control in the part whose accessible name starts with `start`. */
function inPartStarting(title: string, role: string, start: string): Promise<ElementHandle> {
  return waitFor(async () => {
    const part = await page.$(byRole("region", title));
    for (const control of (await part?.$$(byRole(role))) ?? []) if ((await roleAndName(page, control)).name.startsWith(start)) return control;
    return undefined;
  }, `the ${role} ${start}… in ${title}`);
}

const partText = async (title: string) => (await waitForRole(page, "region", title)).evaluate((el) => (el as HTMLElement).innerText);
const me = () => callAs(service, account, "GET", "/v1/accounts/me");

async function typeInto(field: ElementHandle, text: string): Promise<void> {
  await field.focus();
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyA");
  await page.keyboard.up("Control");
  await page.keyboard.press("Backspace");
  await field.type(text);
}

/** The newest code the service mailed to an address after `seen` mails. */
async function mailedCode(address: string, seen: number): Promise<string> {
  return waitFor(async () => {
    const mails = (await service.call("GET", `/v1/dev/mailbox?email=${encodeURIComponent(address)}`, null)).body?.messages ?? [];
    return mails.length > seen ? (mails[0].code as string) : undefined;
  }, `a code to ${address}`);
}
const mailCount = async (address: string) =>
  ((await service.call("GET", `/v1/dev/mailbox?email=${encodeURIComponent(address)}`, null)).body?.messages ?? []).length as number;

/** The reauth form of an account without a password: the email, then the code sent to it. */
async function confirmByEmail(title: string): Promise<void> {
  const seen = await mailCount(email);
  await (await inPart(title, "textbox", "Your account’s email")).type(email);
  await (await inPart(title, "button", "Send code")).click();
  await (await inPart(title, "textbox", "Code from the email")).type(await mailedCode(email, seen));
}

describe("the Account section", { timeout: 120_000 }, () => {
  test("username: a taken one shows the service's text and changes nothing; a free one is stored and shown with the profile link", async () => {
    const other = await createAccount(service, `taken${process.pid}`);
    expect(await partText("Username")).toContain(`@${account.username}`);
    await (await inPart("Username", "button", "Change")).click();
    const field = await inPart("Username", "textbox", "New username");
    await field.type(other.username);
    await (await inPart("Username", "button", "Save")).click();
    await shows("This username is taken.");
    expect((await me()).username).toBe(account.username);

    const renamed = `renamed${process.pid}`;
    await typeInto(field, renamed);
    await (await inPart("Username", "button", "Save")).click();
    await shows("Username changed.");
    expect((await me()).username).toBe(renamed);
    await waitFor(async () => (await partText("Username")).includes(`@${renamed}`), "the new username shown");
    expect(await partText("Username")).toMatch(new RegExp(`Your profile link\\s+https://\\S+/@${renamed}`));
    expect(await page.$(byRole("textbox", "New username"))).toBeNull();
    account = { ...account, username: renamed };
  });

  test("recovery key: asked first, the new key shows once, and Done says it is saved", async () => {
    await (await inPart("Recovery key", "button", "Make a new one")).click();
    await waitForRole(page, "dialog", "Make a new recovery key?");
    await (await waitForRole(page, "button", "Make new key")).click();
    const key = await (await waitForRole(page, "group", "Recovery key")).evaluate((el) => el.textContent ?? "");
    expect(key).toMatch(/^([0-9A-Z]{4}-){7}[0-9A-Z]{4}$/);
    expect(await page.$(byRole("button", "Make a new one"))).toBeNull();
    expect((await me()).hasRecoveryKey).toBe(true);
    await (await inPart("Recovery key", "button", "Done")).click();
    await shows("New recovery key saved. The old one no longer works.");
    await inPart("Recovery key", "button", "Make a new one");
  });

  test("password: set after an email code (too short refused first), then a wrong password in the reauth form changes nothing", async () => {
    expect(await partText("Password")).toContain("Password · off");
    expect(await partText("Password")).toContain("A password opens your messages on any new device.");
    await (await inPart("Password", "button", "Set a password")).click();
    await (await inPart("Password", "textbox", "New password")).type("too short");
    await (await inPart("Password", "textbox", "New password again")).type("too short");
    await confirmByEmail("Password");
    await (await inPart("Password", "button", "Set password")).click();
    await shows("Use at least 12 characters.");
    expect((await me()).hasPassword).toBe(false);

    // The code went with the refused try: a new one is sent to the address still typed.
    await typeInto(await inPart("Password", "textbox", "New password"), password);
    await typeInto(await inPart("Password", "textbox", "New password again"), password);
    const seen = await mailCount(email);
    await (await inPart("Password", "button", "Send code")).click();
    await (await inPart("Password", "textbox", "Code from the email")).type(await mailedCode(email, seen));
    await (await inPart("Password", "button", "Set password")).click();
    await shows("Password set.");
    expect((await me()).hasPassword).toBe(true);
    await waitFor(async () => (await partText("Password")).includes("Password · on"), "the password on");

    await (await inPart("Password", "button", "Change")).click();
    await (await inPart("Password", "textbox", "New password")).type("another long password");
    await (await inPart("Password", "textbox", "New password again")).type("another long password");
    await (await inPart("Password", "textbox", "Your password")).type("not the password");
    await (await inPart("Password", "button", "Change password")).click();
    await shows("The password is not correct.");
    await (await inPart("Password", "button", "Cancel")).click();
    expect(await page.$(byRole("textbox", "Your password"))).toBeNull();
  });

  test("authenticator: set up from the key, new backup codes, a wrong code refused, then off with a backup code", async () => {
    expect(await partText("Authenticator")).toContain("Authenticator app · off");
    await (await inPart("Authenticator", "button", "Turn on")).click();
    await inPart("Authenticator", "img", "Authenticator QR code");
    const shownKey = await (await inPart("Authenticator", "group", "Authenticator key")).evaluate((el) => el.textContent ?? "");
    expect(shownKey).toMatch(/^([A-Z2-7]{4} )+[A-Z2-7]{1,4}$/);
    const totp = new TOTP({ secret: shownKey.replace(/ /g, "") });
    await (await inPart("Authenticator", "textbox", "Code from the app")).type(totp.generate());
    await (await inPart("Authenticator", "button", "Turn on")).click();
    await shows("Authenticator on. Keep these backup codes somewhere safe.");
    expect(await rows(page, "Backup codes")).toHaveLength(10);
    await waitFor(async () => (await partText("Authenticator")).includes("Authenticator app · on, 10 backup codes left"), "the authenticator on");
    expect((await callAs(service, account, "GET", "/v1/totp")).enabled).toBe(true);

    // The code of the next time step: the one just used cannot be used again.
    await (await inPart("Authenticator", "button", "New backup codes")).click();
    await (await inPart("Authenticator", "textbox", "Code from the app")).type(totp.generate({ timestamp: Date.now() + 30_000 }));
    await (await inPart("Authenticator", "button", "Make new codes")).click();
    await shows("New backup codes. The old ones no longer work.");
    const backupCode = await (await rows(page, "Backup codes"))[0]!.row.evaluate((el) => el.textContent ?? "");
    expect(backupCode).toMatch(/^[a-z2-9]{5}-[a-z2-9]{5}$/);

    await (await inPart("Authenticator", "button", "Turn off")).click();
    await (await inPart("Authenticator", "textbox", "Code from the app")).type(totp.generate({ timestamp: Date.now() - 3_600_000 }));
    await (await inPart("Authenticator", "button", "Turn off")).click();
    await shows("That code is not correct.");
    expect((await callAs(service, account, "GET", "/v1/totp")).enabled).toBe(true);

    await (await inPart("Authenticator", "button", "Lost your phone? Use a backup code")).click();
    await (await inPart("Authenticator", "textbox", "Backup code")).type(backupCode);
    await (await inPart("Authenticator", "textbox", "Your password")).type(password);
    await (await inPart("Authenticator", "button", "Turn off")).click();
    await shows("Authenticator off.");
    expect((await callAs(service, account, "GET", "/v1/totp")).enabled).toBe(false);
    await waitFor(async () => (await partText("Authenticator")).includes("Authenticator app · off"), "the authenticator off");
  });

  test("email: a code to each address moves the account; a wrong code changes nothing", async () => {
    const fresh = `moved${process.pid}@example.test`;
    await (await inPart("Email", "button", "Change")).click();
    await (await inPart("Email", "textbox", "Current email")).type(email);
    await (await inPart("Email", "textbox", "New email")).type(fresh);
    await (await inPart("Email", "textbox", "Your password")).type(password);
    const [seenOld, seenNew] = [await mailCount(email), await mailCount(fresh)];
    await (await inPart("Email", "button", "Send codes")).click();
    const currentCode = await mailedCode(email, seenOld);
    const newCode = await mailedCode(fresh, seenNew);
    const wrong = currentCode === "000000" ? "111111" : "000000";
    await (await inPart("Email", "textbox", "Code sent to the current email")).type(wrong, { delay: 0 });
    await (await inPart("Email", "textbox", "Code sent to the new email")).type(newCode);
    await (await inPart("Email", "button", "Change email")).click();
    await shows("A code is not correct.");
    await typeInto(await inPart("Email", "textbox", "Code sent to the current email"), currentCode);
    await (await inPart("Email", "button", "Change email")).click();
    await shows("Email changed.");
    // The account's address is the new one: a reauth code goes there, and not to the old one.
    await expect(callAs(service, account, "POST", "/v1/auth/reauth/email/start", { email })).rejects.toThrow(/wrong_email/);
    await callAs(service, account, "POST", "/v1/auth/reauth/email/start", { email: fresh });
    email = fresh;
  });

  test("if you’re away: the choice is kept by the service and read back", async () => {
    const select = await inPart("If you’re away", "combobox", "Delete my account if I’m away for");
    expect(await select.evaluate((el) => (el as HTMLSelectElement).value)).toBe("6");
    await select.select("12");
    await waitFor(async () => (await me()).inactiveDeleteMonths === 12, "the stored choice");
    await page.reload();
    await chatsShown(page);
    await openAccount();
    const again = await inPart("If you’re away", "combobox", "Delete my account if I’m away for");
    await waitFor(async () => (await again.evaluate((el) => (el as HTMLSelectElement).value)) === "12", "the choice read back");
  });

  test("messages on this device: a login without the history key opens them with the password (a wrong one refused)", async () => {
    const login = await newLogin(service, account);
    page = await signIn(host, login, null);
    await chatsShown(page);
    await openAccount();
    expect(await partText("Messages on this device")).toContain("Older messages are locked on this device");
    expect(await page.$(byRole("button", "Make a new one"))).toBeNull();
    await (await inPart("Messages on this device", "button", "Unlock")).click();
    await (await inPartStarting("Messages on this device", "button", "Password")).click();
    const field = await inPart("Messages on this device", "textbox", "Password");
    await field.type("not the password");
    await (await inPart("Messages on this device", "button", "Open my messages")).click();
    await shows("Wrong password.");
    const reloaded = page.waitForNavigation();
    await field.type(password);
    await (await inPart("Messages on this device", "button", "Open my messages")).click();
    await reloaded;
    await chatsShown(page);
    await openAccount();
    await inPart("Recovery key", "button", "Make a new one");
    expect(await page.$(byRole("region", "Messages on this device"))).toBeNull();
    account = { ...account, ...login };
  });

  test("delete account: asked first, a wrong password deletes nothing, the right one deletes it and the window goes to the sign-in page", async () => {
    await (await inPart("Delete account", "button", "Delete")).click();
    await waitForRole(page, "dialog", "Delete your account?");
    expect(await visibleText(page)).toContain("Your account, chats and files are deleted for good.");
    await (await waitForRole(page, "button", "Continue")).click();
    await (await inPart("Delete account", "textbox", "Your password")).type("not the password");
    await (await inPart("Delete account", "button", "Delete my account")).click();
    await shows("The password is not correct.");
    expect((await me()).username).toBe(account.username);

    await typeInto(await inPart("Delete account", "textbox", "Your password"), password);
    await (await inPart("Delete account", "button", "Delete my account")).click();
    await waitFor(() => new URL(page.url()).pathname === "/", "the sign-in page", 60_000);
    await waitForRole(page, "button", "Log in with email");
    await expect(me()).rejects.toThrow(/401/);
    expect(await page.evaluate(() => localStorage.getItem("cv-me"))).toBeNull();
  });
});
