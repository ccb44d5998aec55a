// Writes a picture of every screen of the client, as the real host shows it against the
// development service, in the dark theme, the light theme and Arabic: docs/screens/<screen>-<look>.png.
// Not a test: it fails only when it cannot reach a screen at all.
import { randomBytes } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { resolve } from "node:path";
import { createAccount, passNameStep, setFaults, signIn, type TestAccount } from "../lib/accounts.ts";
import { startDevService } from "../lib/dev-service.ts";
import { appOrigin, repoRoot, startHost, waitFor } from "../lib/host.ts";
import { startPeer } from "../lib/peer.ts";
import { byRole, roleAndName, waitForControl, waitForRole, waitForRow, waitForText } from "../lib/screen.ts";
import { startSession } from "../lib/session.ts";
import { addFiles, addLogin, gradientPng } from "../lib/settings-fixtures.ts";
import { stageBusyChats } from "./chat-scenes.ts";

const out = resolve(process.argv[2] ?? resolve(repoRoot, "docs/screens"));
const looks = {
  dark: { theme: "vault", lang: "en" },
  light: { theme: "daylight", lang: "en" },
  ar: { theme: "vault", lang: "ar" },
} as const;
type Look = keyof typeof looks;
let look: Look = "dark";

/** A text as the current look's language shows it (its catalogue's entry, or the English). */
async function said(text: string): Promise<string> {
  const { lang } = looks[look];
  if (lang === "en") return text;
  const catalogue = JSON.parse(await readFile(resolve(repoRoot, `client/locales/${lang}.json`), "utf8")) as Record<string, string>;
  return catalogue[text] || text;
}
const showing = async (text: string) => waitForText(page, await said(text));

const session = await startSession();
const service = await startDevService();
const host = await startHost(session, [], {
  NALVEK_DEV_API_ORIGIN: service.origin,
  NALVEK_DEV_CA_FILE: service.caFile,
  NALVEK_DEV_UPDATE_PUBLIC_KEY: service.updateKey,
  // The engine's own microphone, allowed without asking, for the voice recorder's picture.
  QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream",
});
const page = await host.page();
await mkdir(out, { recursive: true });
const missed: string[] = [];

async function shoot(name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  // Let transitions and the first frame of fonts settle.
  await new Promise((r) => setTimeout(r, 400));
  await page.screenshot({ path: resolve(out, `${name}-${look}.png`) as `${string}.png` });
  const text = await page.evaluate(() => document.body.innerText.replace(/\s+/g, " ").slice(0, 90));
  console.log(`wrote ${name}-${look}.png: ${text}`);
}

/**
 * Shows the screen in every look: the page is loaded in the look (by `prepare`, which sets the state
 * up anew for each look and loads the page itself, else at `path` or again where it is), then
 * `reach` waits for the screen.
 */
async function screen(name: string, path: string | undefined, reach: () => Promise<unknown>, prepare?: () => Promise<unknown>): Promise<void> {
  for (const next of Object.keys(looks) as Look[]) {
    try {
      look = next;
      await page.evaluate((record) => localStorage.setItem("cv-appearance", JSON.stringify(record)), looks[look] as never);
      if (prepare) await prepare();
      else if (path) await page.goto(`${appOrigin}${path}`);
      else await page.reload();
      await reach();
      await shoot(name);
    } catch (error) {
      missed.push(`${name}-${next}: ${String(error).split("\n")[0]}`);
    }
  }
}

/** A profile photo and bio, another login of the account and two of its files. */
async function settingsStaged(account: TestAccount): Promise<void> {
  await addLogin(service, account, "Nalvek for Windows");
  await addFiles(service, account, [1_800_000, 650_000]);
  await page.goto(`${appOrigin}/chats/`);
  await shell();
  await openSettingsSection("Profile");
  await (await waitForRole(page, "textbox", await said("About you"))).type("Maps, trails and a thermos of tea.");
  await (await waitForRole(page, "button", await said("Save bio"))).click();
  const picture = resolve(session.home, "me.png");
  await writeFile(picture, gradientPng(256));
  const [chooser] = await Promise.all([page.waitForFileChooser(), (await waitForRole(page, "button", await said("Add photo"))).click()]);
  await chooser.accept([picture]);
  await waitForRole(page, "img", await said("Current photo"));
}

/** The settings opened from the chats list's header, on one section. */
async function openSettingsSection(label: string): Promise<void> {
  await (await waitForRole(page, "button", await said("Settings"))).click();
  await (await waitForControl(page, "button", await said(label))).click();
  await waitForRole(page, "heading", await said(label));
}

/** What a section shows once its data is in, by its English label; other sections wait for their heading. */
const sectionReady: Record<string, () => Promise<unknown>> = {
  Profile: async () => waitForRole(page, "img", await said("Current photo")),
  Devices: async () => showing("Nalvek for Windows"),
  Storage: async () => waitForRole(page, "meter"),
  About: async () => waitForRole(page, "button", await said("Check for updates")),
};

/** The section rows of the settings' list, in order (the list the page shows, so new sections come along). */
async function sectionRows() {
  const nav = await waitForRole(page, "navigation", await said("Settings"));
  const rows = [];
  for (const item of await nav.$$(byRole("listitem"))) {
    const button = await item.$(byRole("button"));
    if (button) rows.push(button);
  }
  return rows;
}

/** Every section of the settings in every look: settings-<its English label>-<look>.png. */
async function everySettingsSection(): Promise<void> {
  const names: string[] = [];
  for (const next of Object.keys(looks) as Look[]) {
    look = next;
    try {
      await page.evaluate((record) => localStorage.setItem("cv-appearance", JSON.stringify(record)), looks[look] as never);
      await page.reload();
      await shell();
      await (await waitForRole(page, "button", await said("Settings"))).click();
      const count = (await sectionRows()).length;
      for (let i = 0; i < count; i++) {
        try {
          const row = (await sectionRows())[i]!;
          const rowName = (await roleAndName(page, row)).name;
          await row.click();
          // The section's heading is its row's title (the row's name is the title and the hint).
          const label = await waitFor(async () => {
            const title = await page.evaluate(() => document.getElementById("settings-section-title")?.textContent ?? "");
            return title !== "" && rowName.startsWith(title) ? title : undefined;
          }, "the section's heading");
          names[i] ??= label;
          await sectionReady[names[i]!]?.();
          await new Promise((r) => setTimeout(r, 600));
          await shoot(
            `settings-${names[i]!.toLowerCase()
              .replace(/[^a-z0-9]+/g, "-")
              .replace(/^-|-$/g, "")}`,
          );
        } catch (error) {
          missed.push(`settings section ${names[i] ?? i}-${next}: ${String(error).split("\n")[0]}`);
        }
      }
    } catch (error) {
      missed.push(`settings-${next}: ${String(error).split("\n")[0]}`);
    }
  }
}

const shell = () => waitForRole(page, "navigation", undefined, 30000).then(() => waitForRole(page, "list", undefined, 30000));
let people = 0;
const fresh = (who: string) => createAccount(service, `${who}${people++ || ""}`);

/** New accounts signed in (one per look) while the service plays a failure or a slow answer on one path. */
async function withFault(rule: { path: string; status?: number; latencyMs?: number }, name: string, reach: () => Promise<unknown>): Promise<void> {
  await setFaults(service, [rule]);
  let first = true;
  try {
    await screen(name, undefined, reach, async () => {
      // The host keeps a page's requests after it navigates, and the next page's request ids clash
      // with them: let the slow ones of the look before end first.
      if (!first && rule.latencyMs) await new Promise((r) => setTimeout(r, rule.latencyMs! + 1000));
      first = false;
      await signIn(host, await fresh("sam"));
    });
  } finally {
    await setFaults(service, []);
  }
}

try {
  await screen("sign-in", "/", () => waitForRole(page, "heading"));
  await screen("not-found", "/no/such/page", () => showing("Page not found"));

  await withFault({ path: "^/v1/accounts/me$", latencyMs: 5_000 }, "starting", () => showing("Opening your chats…"));
  await withFault({ path: "^/v1/accounts/me$", status: 503 }, "error-account", () => showing("Could not load your account. Check your connection."));
  await withFault({ path: "^/v1/devices", status: 503 }, "error-encryption", () => showing("Encryption could not start. Try reloading."));
  await withFault({ path: "^/v1/chats$", status: 503 }, "error-chats", () => showing("Could not load your chats."));

  await screen(
    "unconfirmed",
    undefined,
    () => showing("Confirm this login from one of your other devices."),
    async () => signIn(host, await createAccount(service, `sam${people++}`, false)),
  );

  await screen(
    "settings-unconfirmed",
    undefined,
    async () => {
      await (await waitForRole(page, "button", await said("Settings"))).click();
      await waitForRole(page, "heading", await said("Devices"));
    },
    async () => signIn(host, await createAccount(service, `sam${people++}`, false)),
  );

  await screen(
    "name",
    undefined,
    () => waitForRole(page, "textbox"),
    async () => signIn(host, await fresh("sam"), new Uint8Array(randomBytes(32))),
  );

  // A person with a few chats: three contacts wrote, and one chat has an answer. Signed in with
  // a history key (as after sign-up), so the messages stay in the local cache across reloads.
  look = "dark";
  await page.evaluate((record) => localStorage.setItem("cv-appearance", JSON.stringify(record)), looks.dark as never);
  const alex: TestAccount = await fresh("alex");
  await signIn(host, alex, new Uint8Array(randomBytes(32)));
  await passNameStep(page, "Alex");
  await shell();
  const texts: [string, string][] = [
    ["maria", "Are we still on for Saturday? I can bring the tent."],
    ["jonas", "I pushed the fix for the upload bug, can you take a look?"],
    ["li_wei", "谢谢！See you tomorrow at the station."],
  ];
  for (const [name, text] of texts) {
    const peer = await startPeer(service, name, alex);
    await peer.send(await peer.chatWith(alex.userId), text);
  }
  await page.reload();
  await shell();
  await waitFor(async () => (await page.$$(`${byRole("list")} ${byRole("listitem")}`)).length >= 3, "three chats", 30000);
  const openMaria = async () => (await waitForRow(page, await said("Chats"), "maria")).click();
  await openMaria();
  const composer = await waitForRole(page, "textbox", await said("Message"));
  await composer.type("Yes, 10 o'clock at the market. Bring the map too!");
  await page.keyboard.press("Enter");
  await new Promise((r) => setTimeout(r, 1500));

  await screen("chats", undefined, async () => {
    await shell();
    await waitFor(async () => (await page.$$(`${byRole("list")} ${byRole("listitem")}`)).length >= 3, "three chats", 30000);
  });
  await screen("chat", undefined, async () => {
    await shell();
    await waitFor(async () => (await page.$$(`${byRole("list")} ${byRole("listitem")}`)).length >= 3, "three chats", 30000);
    await openMaria();
    await waitForRole(page, "textbox");
  });
  // A busy account: a dozen people wrote, and a conversation of three days with Maria. Staged in
  // English, as the name step is passed by its English words.
  look = "dark";
  await page.evaluate((record) => localStorage.setItem("cv-appearance", JSON.stringify(record)), looks.dark as never);
  const busyKey = new Uint8Array(randomBytes(32));
  const sam = await fresh("sam");
  await signIn(host, sam, busyKey);
  await passNameStep(page, "Sam");
  await stageBusyChats(service, sam, busyKey, (who) => `${who}_${people++}`);
  await screen("chat-list", undefined, async () => {
    await shell();
    await waitForText(page, "Running 10 minutes late, sorry!", 60000);
  });
  const openBusyThread = async () => {
    await shell();
    await (await waitForRow(page, await said("Chats"), "Maria Lopez", 60000)).click();
    await waitForText(page, "See you at 8 at the market then.", 60000);
    await waitForRole(page, "button", await said("Open photo"), 60000);
  };
  await screen("thread-busy", undefined, openBusyThread);
  await screen("viewer", undefined, async () => {
    await openBusyThread();
    await (await waitForRole(page, "button", await said("Open photo"))).click();
    await waitForRole(page, "dialog");
    await waitForRole(page, "button", await said("Download"));
  });
  await screen("recorder", undefined, async () => {
    await openBusyThread();
    // A tap (not a hold) records hands-free, with the recording bar in place of the composer.
    await (await waitForRole(page, "button", await said("Record voice message"))).click();
    await waitForRole(page, "button", await said("Send voice message"));
    await new Promise((r) => setTimeout(r, 2500));
  });
  await page.keyboard.press("Escape");
  // A narrow window: the list alone, then the chat alone with its way back to the list.
  await page.setViewport({ width: 600, height: 760 });
  try {
    await screen("narrow-list", undefined, async () => {
      await shell();
      await waitForText(page, "Running 10 minutes late, sorry!", 60000);
    });
    await screen("narrow-chat", undefined, async () => {
      await openBusyThread();
      await waitForRole(page, "button", await said("Back to chats"));
    });
  } finally {
    await page.setViewport(null);
  }

  // Every settings section of Sam, the account signed in now, with a photo and a bio, another
  // logged-in device and two files.
  await settingsStaged(sam);
  await everySettingsSection();
  // A development release in the feed: About with the update bar of a downloaded package.
  const release = await service.call("POST", "/v1/dev/releases", {
    target: "linux",
    arch: ({ x64: "x86_64", arm64: "aarch64" } as Record<string, string>)[process.arch] ?? process.arch,
    version: "99.0.0",
    notes: "Faster start and a new look for the settings.",
    package: randomBytes(65_536).toString("base64url"),
  });
  if (release.status !== 200) throw new Error(`the release: ${release.status}`);
  await screen("settings-update", undefined, async () => {
    await shell();
    await openSettingsSection("About");
    const check = await page.$(byRole("button", await said("Check for updates")));
    if (check) await check.click();
    await (await waitForRole(page, "button", await said("What’s new"), 60000)).click();
  });
  // A passcode set in the settings: every start of the page then opens on the lock screen.
  look = "dark";
  await page.evaluate((record) => localStorage.setItem("cv-appearance", JSON.stringify(record)), looks.dark as never);
  await page.reload();
  await shell();
  await openSettingsSection("Passcode lock");
  await (await waitForRole(page, "button", "Set a passcode")).click();
  await (await waitForRole(page, "textbox", "New passcode")).type("2468");
  await (await waitForRole(page, "textbox", "Type it again")).type("2468");
  await (await waitForRole(page, "button", "Save passcode")).click();
  await waitForRole(page, "button", "Change passcode", 60000);
  await screen("locked", undefined, async () => {
    await waitForRole(page, "heading", await said("Locked"), 60000);
    await waitForRole(page, "textbox", await said("Passcode"));
  });

  // Keys gone: the vault deleted from the disk.
  await page.goto(`${appOrigin}/_test/`);
  await page.evaluate(() => new Promise((done) => (indexedDB.deleteDatabase("corvane-vault").onsuccess = done)));
  await screen("lost", "/chats/", () => showing("This browser no longer has the keys for this login."));
} finally {
  await host.stop();
  await service.stop();
  await session.close();
}
if (missed.length) {
  console.log(`not reached:\n  ${missed.join("\n  ")}`);
  process.exitCode = 1;
}
