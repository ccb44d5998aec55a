// The chats page in the real host against the development service: the signed-in start, every
// start-up failure and its screen, the unread total in the title and badge, notifications, the
// right-to-left layout, a live theme change and the keyboard path through the shell.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { createAccount, newLogin, setFaults, signIn, type TestAccount } from "./lib/accounts.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { appOrigin, call, openChannel, startHost, startSecondInstance, waitFor, type Host } from "./lib/host.ts";
import { startPeer, type Peer } from "./lib/peer.ts";
import {
  box,
  byRole,
  hostCommands,
  recordHostCommands,
  roleAndName,
  visibleText,
  waitForControl,
  waitForRow,
  waitForRole,
  waitForText,
} from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";
import { closeWindow, focusWindow } from "./lib/window.ts";

const run = promisify(execFile);

let session: Session;
let service: DevService;
let host: Host;
let people = 0;
const nextName = (who: string) => `${who}_${people++}`;

async function startTheHost(): Promise<Page> {
  host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
  const page = await host.page();
  await recordHostCommands(page);
  // In front and focused, as a window the user just opened.
  await focusWindow(session);
  return page;
}

beforeAll(async () => {
  session = await startSession();
  service = await startDevService();
  await startTheHost();
});

afterAll(async () => {
  await host?.stop();
  await service?.stop();
  await session?.close();
});

/** The chats shell is on the screen: its navigation and chat list. */
async function shellShown(page: Page): Promise<void> {
  await waitForRole(page, "navigation", "Chats");
  await waitForRole(page, "list", "Chats");
}

/** A new account signed in on the host, its shell on the screen. */
async function signedIn(): Promise<{ account: TestAccount; page: Page }> {
  const account = await createAccount(service, nextName("me"));
  const page = await signIn(host, account);
  await shellShown(page);
  return { account, page };
}

/** The refresh token the host keeps, read over the web channel from the host's test page. */
async function storedRefreshToken(): Promise<unknown> {
  const page = await host.page();
  await page.goto(`${appOrigin}/_test/`);
  await openChannel(page);
  return (await call(page, "token_get")).value;
}

describe("the signed-in start", () => {
  test("says it is opening the chats while the account loads, then shows the chats shell", async () => {
    await setFaults(service, [{ path: "^/v1/accounts/me$", latencyMs: 1500 }]);
    try {
      const account = await createAccount(service, nextName("me"));
      const page = await signIn(host, account);
      await waitForText(page, "Opening your chats…");
      await shellShown(page);
      expect(await visibleText(page)).not.toContain("Opening your chats…");
      expect(await page.title()).toBe("Nalvek");
    } finally {
      await setFaults(service, []);
    }
  });

  // Each step of the start fails in turn; its screen shows, and the start gets through once the
  // failure ends (by itself after its back-off, or by the screen's button).
  const failures = [
    { step: "loading the account", path: "^/v1/accounts/me$", text: "Could not load your account. Check your connection.", buttons: [], mend: null },
    {
      step: "setting up the device",
      path: "^/v1/devices",
      text: "Encryption could not start. Try reloading.",
      buttons: ["Reload", "Log out"],
      mend: "Reload",
    },
    { step: "loading the chat list", path: "^/v1/chats$", text: "Could not load your chats.", buttons: [], mend: null },
  ];
  test.each(failures)("a failure while $step shows its screen until the step gets through", async ({ path, text, buttons, mend }) => {
    await setFaults(service, [{ path, status: 503 }]);
    let page: Page;
    try {
      page = await signIn(host, await createAccount(service, nextName("me")));
      await waitForText(page, text);
      for (const name of buttons) await waitForRole(page, "button", name);
      expect(await visibleText(page)).not.toContain("Opening your chats…");
    } finally {
      await setFaults(service, []);
    }
    if (mend) await (await waitForRole(page, "button", mend)).click();
    await shellShown(page);
    await waitFor(async () => !(await visibleText(page)).includes(text), "the failure text to go");
  });

  test("an encryption failure's Log out clears the host's token and loads the sign-in page", async () => {
    await setFaults(service, [{ path: "^/v1/devices", status: 503 }]);
    try {
      const page = await signIn(host, await createAccount(service, nextName("me")));
      await (await waitForRole(page, "button", "Log out")).click();
      await waitFor(() => new URL(page.url()).pathname === "/", "the sign-in page");
    } finally {
      await setFaults(service, []);
    }
    expect(await storedRefreshToken()).toBeNull();
  });

  test("a login not yet confirmed waits on its own screen, without the chats", async () => {
    const page = await signIn(host, await createAccount(service, nextName("me"), false));
    await waitForText(page, "Confirm this login from one of your other devices.");
    await waitForRole(page, "button", "Log out");
    expect(await page.$(byRole("navigation", "Chats"))).toBeNull();
  });
});

describe("keys gone from this device", () => {
  /** The lost screen, its button, and a fresh sign-in of the same account that gets through. */
  async function lostThenSignInAgain(page: Page, account: TestAccount): Promise<void> {
    await waitForRole(page, "heading", "Log in again");
    await waitForText(page, "This browser no longer has the keys for this login.");
    await (await waitForRole(page, "button", "Log in again")).click();
    await waitFor(() => new URL(page.url()).pathname === "/", "the sign-in page");
    expect(await storedRefreshToken()).toBeNull();
    await shellShown(await signIn(host, await newLogin(service, account)));
  }

  test("a vault deleted from the disk shows the lost screen, and signing in again recovers", async () => {
    const { account, page } = await signedIn();
    await page.goto(`${appOrigin}/_test/`);
    await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const request = indexedDB.deleteDatabase("corvane-vault");
          request.onsuccess = resolve;
          request.onerror = reject;
        }),
    );
    await page.goto(`${appOrigin}/chats/`);
    await lostThenSignInAgain(page, account);
  });

  test("a lost keychain entry (the host makes a new vault key) shows the lost screen, and signing in again recovers", async () => {
    const { account } = await signedIn();
    await host.stop();
    await run("secret-tool", ["clear", "user", "vault-key", "server", "com.nalvek.desktop"], { env: session.env });
    const page = await startTheHost();
    await page.goto(`${appOrigin}/chats/`);
    await lostThenSignInAgain(page, account);
  });
});

describe("the vault changed in another window", () => {
  test("locked: the lock screen shows; wiped: the sign-in page loads", async () => {
    const { page } = await signedIn();
    // What another window of the client tells this one when it locks or wipes the vault.
    await page.evaluate(() => new BroadcastChannel("cv-vault").postMessage("lock"));
    await waitForRole(page, "heading", "Locked");
    expect(await page.$(byRole("navigation", "Chats"))).toBeNull();

    await page.goto(`${appOrigin}/chats/`);
    await shellShown(page);
    const loaded: string[] = [];
    const onLoad = (frame: { url(): string }) => void loaded.push(new URL(frame.url()).pathname);
    page.on("framenavigated", onLoad);
    try {
      await page.evaluate(() => new BroadcastChannel("cv-vault").postMessage("wiped"));
      // (Here the vault itself is still there, so the sign-in page goes on to the chats.)
      await waitFor(() => loaded.includes("/"), "the sign-in page");
    } finally {
      page.off("framenavigated", onLoad);
    }
  });
});

describe("messages from another person", () => {
  let account: TestAccount;
  let page: Page;
  let peer: Peer;
  let chat: Awaited<ReturnType<Peer["chatWith"]>>;

  beforeAll(async () => {
    ({ account, page } = await signedIn());
    peer = await startPeer(service, nextName("maria"), account);
    chat = await peer.chatWith(account.userId);
  });

  const lastBadge = async () => ((await hostCommands(page, "set_badge")).at(-1) as { count?: number } | undefined)?.count;

  test("the window title and the host badge follow the unread total, and reading the chat clears them", async () => {
    const shown = session.bus.notifications.length;
    await peer.send(chat, "Hello there");
    await waitFor(async () => (await page.title()) === "(1) Nalvek", "the title (1) Nalvek");
    await waitFor(async () => (await lastBadge()) === 1, "the badge 1");
    await peer.send(chat, "Are you around?");
    await waitFor(async () => (await page.title()) === "(2) Nalvek", "the title (2) Nalvek");
    await waitFor(async () => (await lastBadge()) === 2, "the badge 2");
    // The window is in front: nothing pops up.
    expect(session.bus.notifications.length).toBe(shown);

    await (await waitForRow(page, "Chats", peer.account.username)).click();
    await waitForRole(page, "textbox", "Message");
    await waitForRole(page, "button", "Send");
    await waitFor(async () => (await page.title()) === "Nalvek", "the title Nalvek");
    await waitFor(async () => (await lastBadge()) === 0, "the badge 0");
  });

  test("a message arriving while the window is hidden shows a notification through the host", async () => {
    const shown = session.bus.notifications.length;
    await closeWindow(session);
    await waitFor(async () => (await page.evaluate(() => document.visibilityState)) === "hidden", "the window to hide");
    await peer.send(chat, "Ping while you are away");
    await waitFor(() => session.bus.notifications.length > shown, "a notification");
    // The preview setting starts as "hidden": neither the sender nor the text shows.
    expect(session.bus.notifications.slice(shown)).toEqual([{ appName: expect.any(String), summary: "New message", body: "" }]);
    expect(await startSecondInstance(session, [])).toBe(0);
    await waitFor(async () => (await page.evaluate(() => document.visibilityState)) === "visible", "the window to show");
    await focusWindow(session);
  });

  test("Tab reaches every control of the shell once, in the order they are laid out", async () => {
    // Every control the accessibility tree offers (the chat is open: its composer is there too).
    const interactive = new Set(["button", "link", "textbox", "searchbox", "combobox", "checkbox", "switch", "radio", "slider", "menuitem", "tab"]);
    const controls: { role: string; name: string }[] = [];
    const walk = (node: { role: string; name?: string; disabled?: boolean; children?: unknown[] }) => {
      if (interactive.has(node.role) && !node.disabled) controls.push({ role: node.role, name: node.name ?? "" });
      for (const child of node.children ?? []) walk(child as typeof node);
    };
    walk((await page.accessibility.snapshot())!);
    expect(controls).toEqual(
      expect.arrayContaining([
        { role: "textbox", name: "Message" },
        { role: "button", name: "Send" },
      ]),
    );

    // From the top of the page: past the last control, Tab leaves the page's controls for a moment.
    const atBody = () => page.evaluate(() => document.activeElement === document.body);
    // The thread is one stop besides: its newest message, whose actions are built once it has the focus.
    const stops = controls.length + 3;
    for (let i = 0; i <= stops && !(await atBody()); i++) await page.keyboard.press("Tab");
    // Each stop with its box and where it sits: 0 the chat list, 1 the open chat, 2 neither (a toast).
    const thread = (await waitForRole(page, "list", "Messages")) as never;
    const reached: { role: string; name: string; at: { x: number; y: number; width: number; height: number }; region: number; inThread: boolean }[] =
      [];
    for (let i = 0; i <= stops; i++) {
      await page.keyboard.press("Tab");
      if (await atBody()) break;
      const focused = (await page.evaluateHandle(() => document.activeElement)).asElement()! as never;
      const [region, inThread] = await page.evaluate(
        (e: Element, list: Element) => {
          const landmark = e.closest("nav, [role=navigation], main, [role=main]");
          return [landmark ? (landmark.matches("nav, [role=navigation]") ? 0 : 1) : 2, list.contains(e)] as const;
        },
        focused,
        thread,
      );
      reached.push({ ...(await roleAndName(page, focused)), at: await box(focused), region, inThread });
    }
    const messages = reached.filter((r) => r.role === "listitem");
    expect(messages.map(({ name, region, inThread }) => ({ name, region, inThread }))).toEqual([
      { name: expect.stringMatching(new RegExp(`^${peer.account.username}, `)), region: 1, inThread: true },
    ]);
    const message = reached.indexOf(messages[0]!);
    expect(reached.slice(message + 1, message + 3).map(({ role, name, inThread }) => ({ role, name, inThread }))).toEqual([
      { role: "button", name: "Add a reaction", inThread: true },
      { role: "combobox", name: "Message options", inThread: true },
    ]);
    const shell = [...reached.slice(0, message), ...reached.slice(message + 3)];
    expect(shell.map(({ role, name }) => ({ role, name }))).toEqual(controls);

    // The chat list first (on the left), then the open chat, then what floats above them; in the
    // two columns, left to right along a line and lines top to bottom.
    const regions = reached.map((r) => r.region);
    expect(regions).toEqual([...regions].sort());
    expect((await box(await waitForRole(page, "navigation", "Chats"))).x).toBeLessThan((await box(await waitForRole(page, "main"))).x);
    for (let i = 1; i < reached.length; i++) {
      const [before, after] = [reached[i - 1]!, reached[i]!];
      if (after.region !== before.region || after.region === 2) continue;
      const sameLine = after.at.y < before.at.y + before.at.height && before.at.y < after.at.y + after.at.height;
      if (sameLine) expect(after.at.x, `${after.name} after ${before.name}`).toBeGreaterThan(before.at.x);
      else expect(after.at.y, `${after.name} below ${before.name}`).toBeGreaterThan(before.at.y);
    }
  });
});

describe("appearance", () => {
  let page: Page;
  beforeAll(async () => {
    ({ page } = await signedIn());
  });

  const setAppearance = (record: object) => page.evaluate((r) => localStorage.setItem("cv-appearance", JSON.stringify(r)), record as never);

  test("Arabic mirrors the layout: the chat list moves to the right", async () => {
    const width = await page.evaluate(() => window.innerWidth);
    const navigation = async () => box((await waitForRole(page, "navigation"))!);
    const ltr = await navigation();
    expect(ltr.x).toBeLessThan(width / 2);
    await setAppearance({ lang: "ar" });
    try {
      await page.reload();
      await waitForRole(page, "navigation");
      await waitForRole(page, "list");
      const rtl = await navigation();
      expect(rtl.x + rtl.width).toBeGreaterThan(width - 2);
      expect(rtl.x).toBeGreaterThan(width / 2 - rtl.width);
      expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    } finally {
      await setAppearance({});
      await page.reload();
      await shellShown(page);
    }
  });

  /** Relative luminance (0 black to 1 white) of what is painted behind the main region. */
  const mainBackground = () =>
    page.evaluate(() => {
      let element: Element | null = document.querySelector("main, [role=main]");
      while (element) {
        const match = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/.exec(getComputedStyle(element).backgroundColor);
        if (match && match[4] !== "0") {
          const [r, g, b] = [match[1], match[2], match[3]].map((c) => {
            const v = Number(c) / 255;
            return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
        }
        element = element.parentElement;
      }
      return -1;
    });

  test("a theme chosen in the settings applies at once, without reloading the page", async () => {
    await page.evaluate(() => ((window as any).sameDocument = true));
    expect(await mainBackground()).toBeLessThan(0.2);
    await (await waitForRole(page, "button", "Settings")).click();
    await (await waitForControl(page, "button", "Appearance")).click();
    const theme = await waitForRole(page, "combobox", "Theme");
    try {
      // Dark, Light, Same as the system: the arrow key moves to Light.
      await theme.focus();
      await page.keyboard.press("ArrowDown");
      await waitFor(async () => (await mainBackground()) > 0.6, "the light theme");
      expect(await page.evaluate(() => (window as any).sameDocument)).toBe(true);
    } finally {
      await setAppearance({});
      await page.reload();
      await shellShown(page);
    }
  });

  test("the theme that follows the system changes with it, without reloading the page", async () => {
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    try {
      await setAppearance({ theme: "auto" });
      await page.reload();
      await shellShown(page);
      await page.evaluate(() => ((window as any).sameDocument = true));
      expect(await mainBackground()).toBeLessThan(0.2);
      await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
      await waitFor(async () => (await mainBackground()) > 0.6, "the light theme");
      expect(await page.evaluate(() => (window as any).sameDocument)).toBe(true);
    } finally {
      await page.emulateMediaFeatures([]);
      await setAppearance({});
    }
  });
});
