// The settings screen in the real host against the development service: each section's change
// goes to the service (or the host, or this device) and comes back after a reload; an unconfirmed
// login opens on Devices; the sign-in page and About show the update bar and the version line, and
// installing a development release from the feed restarts the window as the new version. The host
// runs from a copy in a temporary folder, since installing replaces the program file.
import { randomBytes } from "node:crypto";
import { chmod, copyFile, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import type { ElementHandle, Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { createAccount, signIn, type TestAccount } from "./lib/accounts.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { appOrigin, hostBinary, repoRoot, startHost, waitFor, type Host } from "./lib/host.ts";
import { byRole, clickAsHostEnds, visibleText, waitForControl, waitForRole, waitForText } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";
import { addFiles, addLogin, callAs, gradientPng } from "./lib/settings-fixtures.ts";
import { focusWindow } from "./lib/window.ts";

const fixtureBinary = resolve(dirname(hostBinary), "nalvek_update_fixture");
const arch = ({ x64: "x86_64", arm64: "aarch64" } as Record<string, string>)[process.arch] ?? process.arch;

let session: Session;
let service: DevService;
let host: Host;
let folder: string;
let people = 0;
const nextName = (who: string) => `${who}_${people++}`;

beforeAll(async () => {
  [session, service] = await Promise.all([startSession(), startDevService()]);
  folder = await mkdtemp(join(tmpdir(), "nalvek-settings-"));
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
});

afterAll(async () => {
  await host?.stop();
  await service?.stop();
  await session?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

/**
 * The chats shell on the screen for good: a first start asks for the name once it has read the
 * profile (after the shell shows), and marks the step done in the cached identity either way.
 */
async function chatsShown(page: Page): Promise<void> {
  let named = false;
  await waitFor(
    async () => {
      if (!named && (await page.$(byRole("button", "Continue")))) {
        await (await waitForRole(page, "textbox", "First name")).type("Sam");
        await (await waitForRole(page, "button", "Continue")).click();
        named = true;
        return undefined;
      }
      const done = await page.evaluate(() => (JSON.parse(localStorage.getItem("cv-me") ?? "{}") as { named?: boolean }).named === true);
      return done && (await page.$(byRole("navigation", "Chats"))) !== null;
    },
    "the chats past the name step",
    30_000,
  );
}

/** A new account signed in on the host (with a history key, as after sign-up), its chats shell shown. */
async function signedIn(confirmed = true): Promise<{ account: TestAccount; page: Page }> {
  const account = await createAccount(service, nextName("me"), confirmed);
  const page = await signIn(host, account, new Uint8Array(randomBytes(32)));
  if (confirmed) await chatsShown(page);
  return { account, page };
}

/** The settings opened from the chats list's header (or the unconfirmed screen). */
async function openSettings(page: Page): Promise<void> {
  await (await waitForRole(page, "button", "Settings")).click();
  await waitForRole(page, "navigation", "Settings");
}

/** Opens a section by its row in the section list (its label, then its hint), and waits for its heading. */
async function openSection(page: Page, label: string): Promise<void> {
  await (await waitForControl(page, "button", label)).click();
  await waitForRole(page, "heading", label);
}

/** The page loaded again, with the settings open on that section. */
async function reopened(page: Page, label: string, confirmed = true): Promise<void> {
  await page.reload();
  if (confirmed) await chatsShown(page);
  await openSettings(page);
  await openSection(page, label);
}

const valueOf = (element: ElementHandle) => element.evaluate((el) => (el as HTMLInputElement | HTMLSelectElement).value);
const checked = async (page: Page, name: string) =>
  (await (await waitForRole(page, "switch", name)).evaluate((el) => el.getAttribute("aria-checked"))) === "true";
async function choose(page: Page, name: string, value: string): Promise<void> {
  await (await waitForRole(page, "combobox", name)).select(value);
}

describe("the sign-in page", () => {
  test("shows the version line at its foot and no update bar while there is no update", async () => {
    const page = await host.page();
    await page.goto(`${appOrigin}/`);
    await waitForText(page, "Nalvek for Linux · Version ");
    expect(await visibleText(page)).toMatch(/Nalvek for Linux · Version \d+\.\d+\.\d+ · Chromium \d+/);
    expect(await page.$(byRole("button", "Install and restart"))).toBeNull();
  });
});

describe("settings of a confirmed login", () => {
  let account: TestAccount;
  let page: Page;

  beforeAll(async () => {
    account = await createAccount(service, nextName("me"));
    // Two files of the account for "Your files".
    await addFiles(service, account, [2000, 3000]);
    page = await signIn(host, account, new Uint8Array(randomBytes(32)));
    await chatsShown(page);
  });

  test("open on Profile from the chats header; Escape goes back to the chats", async () => {
    await openSettings(page);
    await waitForRole(page, "heading", "Profile");
    await page.keyboard.press("Escape");
    await waitForRole(page, "navigation", "Chats");
    expect(await page.$(byRole("navigation", "Settings"))).toBeNull();
  });

  test("Profile: the name, bio and a photo are stored sealed on the service and read back after a reload", async () => {
    await openSettings(page);
    // The name given at the first start is there to change.
    const first = await waitForRole(page, "textbox", "First name");
    await waitFor(async () => (await valueOf(first)) === "Sam", "the first start's name");
    await first.focus();
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyA");
    await page.keyboard.up("Control");
    await first.type("Ada");
    await (await waitForRole(page, "textbox", "Last name")).type("Lovelace");
    await (await waitForRole(page, "button", "Save name")).click();
    await waitForText(page, "Name saved.");
    await (await waitForRole(page, "textbox", "About you")).type("Counting engines.");
    await (await waitForRole(page, "button", "Save bio")).click();
    await waitForText(page, "Bio saved.");

    const picture = join(session.home, "me.png");
    await writeFile(picture, gradientPng(16));
    const [chooser] = await Promise.all([page.waitForFileChooser(), (await waitForRole(page, "button", "Add photo")).click()]);
    await chooser.accept([picture]);
    await waitForText(page, "Photo added.");
    await waitForRole(page, "img", "Current photo");

    await reopened(page, "Profile");
    await waitFor(async () => (await valueOf(await waitForRole(page, "textbox", "First name"))) === "Ada", "the stored first name");
    expect(await valueOf(await waitForRole(page, "textbox", "Last name"))).toBe("Lovelace");
    expect(await valueOf(await waitForRole(page, "textbox", "About you"))).toBe("Counting engines.");
    await waitForRole(page, "img", "Current photo");
    await waitForText(page, "1 of 20 photos.");
  });

  test("Profile: who sees the photo is kept by the service, and renewing the keys seals the profile again", async () => {
    await reopened(page, "Profile");
    await waitFor(async () => (await valueOf(await waitForRole(page, "combobox", "Who sees your photo"))) === "connections", "the default audience");
    await choose(page, "Who sees your photo", "everyone");
    await waitForText(page, "Saved.");
    await (await waitForRole(page, "button", "Renew")).click();
    await waitForText(page, "Profile keys renewed.");
    await reopened(page, "Profile");
    await waitFor(async () => (await valueOf(await waitForRole(page, "combobox", "Who sees your photo"))) === "everyone", "the stored audience");
    expect(await valueOf(await waitForRole(page, "textbox", "First name"))).toBe("Ada");
  });

  test("Privacy: read receipts, typing indicators and forwards go to the service", async () => {
    await reopened(page, "Privacy");
    expect(await checked(page, "Read receipts")).toBe(true);
    await (await waitForRole(page, "switch", "Read receipts")).click();
    await (await waitForRole(page, "switch", "Typing indicators")).click();
    await choose(page, "Your name on forwarded messages", "nobody");
    await waitFor(async () => (await callAs(service, account, "GET", "/v1/privacy?v=2")).forwards === "nobody", "the stored forwards");
    await reopened(page, "Privacy");
    await waitFor(async () => !(await checked(page, "Read receipts")), "read receipts off");
    expect(await checked(page, "Typing indicators")).toBe(false);
    expect(await valueOf(await waitForRole(page, "combobox", "Your name on forwarded messages"))).toBe("nobody");
  });

  test("Notifications: the preview is the account's, start at login is the host's (a failure puts the switch back), media choices stay on this device", async () => {
    await reopened(page, "Notifications and sounds");
    await waitForText(page, "Notifications on this device");
    await choose(page, "Notifications show", "full");
    await waitFor(async () => (await callAs(service, account, "GET", "/v1/privacy?v=2")).notificationPreview === "full", "the stored preview");

    const autostart = join(session.home, ".config", "autostart");
    const entries = async () => (await readdir(autostart).catch(() => [])).filter((name) => name.endsWith(".desktop"));
    // The host turns start at login on at its first start.
    await waitFor(() => checked(page, "Open when your computer starts"), "start at login on");
    await (await waitForRole(page, "switch", "Open when your computer starts")).click();
    await waitFor(async () => (await entries()).length === 0 && !(await checked(page, "Open when your computer starts")), "the autostart entry gone");
    // A file where the autostart folder should be: turning it on fails, and the switch goes back.
    await rm(autostart, { recursive: true, force: true });
    await writeFile(autostart, "");
    await (await waitForRole(page, "switch", "Open when your computer starts")).click();
    await new Promise((r) => setTimeout(r, 500));
    expect(await checked(page, "Open when your computer starts")).toBe(false);
    await rm(autostart);
    await mkdir(autostart);
    await (await waitForRole(page, "switch", "Open when your computer starts")).click();
    await waitFor(async () => (await entries()).length === 1 && (await checked(page, "Open when your computer starts")), "the autostart entry");

    await (await waitForRole(page, "switch", "Download photos automatically")).click();
    await choose(page, "Message sound", "chime");
    await waitFor(async () => !(await checked(page, "Download photos automatically")), "automatic photos off");
    // These two are written to this device's vault as they change; a reload must not cut the write short.
    await new Promise((r) => setTimeout(r, 500));
    await reopened(page, "Notifications and sounds");
    await waitFor(async () => (await valueOf(await waitForRole(page, "combobox", "Notifications show"))) === "full", "the preview read back");
    expect(await checked(page, "Download photos automatically")).toBe(false);
    expect(await valueOf(await waitForRole(page, "combobox", "Message sound"))).toBe("chime");
    expect(await checked(page, "Open when your computer starts")).toBe(true);
  });

  test("Appearance: the theme applies at once and stays; a new language reloads the window in it", async () => {
    await reopened(page, "Appearance");
    await choose(page, "Theme", "daylight");
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("daylight");
    await reopened(page, "Appearance");
    expect(await valueOf(await waitForRole(page, "combobox", "Theme"))).toBe("daylight");

    const french = JSON.parse(await readFile(resolve(repoRoot, "client/locales/fr.json"), "utf8")) as Record<string, string>;
    const loaded = page.waitForNavigation();
    await choose(page, "Language", "fr");
    await loaded;
    await waitForRole(page, "button", french["Settings"]!);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("fr");
    await (await waitForRole(page, "button", french["Settings"]!)).click();
    await openSection(page, french["Appearance"]!);
    const back = page.waitForNavigation();
    await choose(page, french["Language"]!, "en");
    await back;
    await page.evaluate(() => localStorage.removeItem("cv-appearance"));
  });

  test("Storage: the account's files against the plan, and Delete all files frees them", async () => {
    await reopened(page, "Storage");
    await waitForText(page, "2 files");
    await (await waitForRole(page, "button", "Delete all files")).click();
    await waitForRole(page, "dialog", "Delete all files?");
    const confirm = await waitFor(
      async () => (await page.$$(`${byRole("dialog")} ${byRole("button", "Delete all files")}`))[0],
      "the confirm button",
    );
    await confirm.click();
    await waitForText(page, "Deleted 2 files and freed 5 KB.");
    await waitForText(page, "0 files");
    expect(await page.$(byRole("button", "Delete all files"))).toBeNull();
    expect((await callAs(service, account, "GET", "/v1/files/usage")).files).toBe(0);
  });
});

describe("the devices section", () => {
  const login = (account: TestAccount, deviceName: string) => addLogin(service, account, deviceName);

  test("lists this device and the others, logs one out, and the notice of it shows", async () => {
    const { account, page } = await signedIn();
    await login(account, "Work laptop");
    await openSettings(page);
    await openSection(page, "Devices");
    await waitForText(page, "This device");
    await waitForText(page, "Work laptop");
    expect(await visibleText(page)).toMatch(/desktop · 0\.1\.0 · added /);
    await (await waitForRole(page, "button", "Log out this device")).click();
    await waitFor(async () => !(await visibleText(page)).includes("Work laptop"), "the other device gone");
    const { sessions } = await callAs(service, account, "GET", "/v1/sessions");
    expect(sessions.map((s: { deviceName: string }) => s.deviceName)).not.toContain("Work laptop");
    await waitForText(page, "A device was logged out");
  });

  test("logs out all other devices at once", async () => {
    const { account, page } = await signedIn();
    await login(account, "Old phone");
    await login(account, "Tablet");
    await openSettings(page);
    await openSection(page, "Devices");
    await waitForText(page, "Tablet");
    await (await waitForRole(page, "button", "Log out all other devices")).click();
    await waitFor(async () => !/Old phone|Tablet/.test(await visibleText(page)), "the other devices gone");
    expect(await page.$(byRole("button", "Log out all other devices"))).toBeNull();
  });

  test("keeps the unused-session choice on the service", async () => {
    const { page } = await signedIn();
    await openSettings(page);
    await openSection(page, "Devices");
    await choose(page, "Log out devices unused for", "30");
    await reopened(page, "Devices");
    await waitFor(async () => (await valueOf(await waitForRole(page, "combobox", "Log out devices unused for"))) === "30", "the stored choice");
  });

  test("an unconfirmed login opens on Devices, without log-out buttons, and Profile and Account ask to confirm first", async () => {
    const { account, page } = await signedIn(false);
    await login(account, "Home computer");
    await waitForText(page, "Confirm this login from one of your other devices.");
    await openSettings(page);
    await waitForRole(page, "heading", "Devices");
    await waitForText(page, "Home computer");
    expect(await page.$(byRole("button", "Log out this device"))).toBeNull();
    await openSection(page, "Profile");
    await waitForText(page, "Confirm this device from another of your devices first.");
    expect(await page.$(byRole("textbox", "First name"))).toBeNull();
    await openSection(page, "Account");
    await waitForText(page, "Confirm this device from another of your devices first.");
    expect(await page.$(byRole("region", "Username"))).toBeNull();
  });
});

describe("About and the update bar", () => {
  test("a check finds nothing, then a published release downloads, shows on the sign-in page, installs and the window comes back with the new version", async () => {
    let { page } = await signedIn();
    await openSettings(page);
    await openSection(page, "About");
    const current = /Version (\d+)\.(\d+)\.(\d+)/.exec(await waitForText(page, "Version ").then(() => visibleText(page)))!;
    const next = `${current[1]}.${current[2]}.${Number(current[3]) + 1}`;
    await (await waitForRole(page, "button", "Check for updates")).click();
    await waitForText(page, "You have the latest version.");

    const fixture = await readFile(fixtureBinary);
    const published = await service.call("POST", "/v1/dev/releases", {
      target: "linux",
      arch,
      version: next,
      notes: "Faster start.",
      package: fixture.toString("base64url"),
    });
    expect(published.status).toBe(200);
    await (await waitForRole(page, "button", "Check for updates")).click();
    await waitForText(page, `Nalvek ${next} is ready.`, 60_000);
    await waitForText(page, `Version ${next} is ready to install.`);
    await (await waitForRole(page, "button", "What’s new")).click();
    await waitForText(page, "Faster start.");
    await waitForRole(page, "button", "Hide");

    // Signed out, the sign-in page shows the same bar at its top and the version line at its foot.
    await page.keyboard.press("Escape");
    await (await waitForRole(page, "button", "Log out")).click();
    await waitFor(() => new URL(page.url()).pathname === "/", "the sign-in page");
    await waitForText(page, `Nalvek ${next} is ready.`);
    await waitForRole(page, "button", "Install and restart");
    await waitForText(page, `Nalvek for Linux · Version ${current[0].slice("Version ".length)}`);

    ({ page } = await signedIn());
    await openSettings(page);
    await openSection(page, "About");
    await clickAsHostEnds(host.browser, await waitForRole(page, "button", "Install and restart"));
    await host.reconnect();
    page = await host.page("/chats/");
    await chatsShown(page);
    await openSettings(page);
    await openSection(page, "About");
    await waitForText(page, `Nalvek for Linux · Version ${next}`);
    await (await waitForRole(page, "button", "Check for updates")).click();
    await waitForText(page, "You have the latest version.");
  });
});
