// The page's channel to the host: what it publishes, the commands, and the secret vault in the
// real Secret Service.
import { execFile } from "node:child_process";
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "puppeteer-core";
import { appOrigin, call, openChannel, startHost, type Host } from "./lib/host.ts";
import { startSession, type Session } from "./lib/session.ts";

const run = promisify(execFile);

let session: Session;
let host: Host;
let page: Page;
let savePath: string;

async function launch(saveAnswer = savePath): Promise<void> {
  host = await startHost(session, [], { NALVEK_TEST_SAVE_PATH: saveAnswer });
  page = await host.page();
  await page.goto(`${appOrigin}/_test/`);
  await openChannel(page);
}

async function restart(saveAnswer = savePath): Promise<void> {
  await host.stop();
  await launch(saveAnswer);
}

/** What the Secret Service holds for an entry, read without the host. */
async function storedSecret(account: string): Promise<string | null> {
  try {
    const { stdout } = await run("secret-tool", ["lookup", "server", "com.nalvek.desktop", "user", account], { env: session.env });
    return stdout;
  } catch {
    return null;
  }
}

beforeAll(async () => {
  session = await startSession();
  await mkdir(join(session.home, "Downloads"), { recursive: true });
  savePath = join(session.home, "Downloads", "chosen.bin");
  await launch();
});

afterAll(async () => {
  await host?.stop();
  await session?.close();
});

describe("the channel", () => {
  test("publishes exactly the host object with its intended members", async () => {
    expect(await page.evaluate(() => (window as any).hostNames)).toEqual(["host"]);
    const members: string[] = await page.evaluate(() => {
      const internal = new Set(["__id__", "__objectSignals__", "__propertyCache__", "unwrapQObject", "unwrapProperties", "propertyUpdate", "signalEmitted"]);
      return Object.keys((window as any).hostObject).filter((k) => !internal.has(k));
    });
    // The web channel also lists each member under its full signature, for overload resolution.
    const names = new Set(members.map((m) => m.replace(/\(.*$/, "")));
    expect([...names].sort()).toEqual(
      ["call", "fetch", "fetchCancel", "fetchData", "fetchDone", "fetchHead", "hostEvent", "reply", "wsConnect", "wsDisconnect", "wsMessage", "wsSend"].sort(),
    );
  });

  test("answers the application's own facts and refuses unknown commands by name", async () => {
    expect(await call(page, "app_version")).toEqual({ ok: true, value: "0.1.0" });
    expect(await call(page, "api_origin")).toEqual({ ok: true, value: "https://api.nalvek.com" });
    expect(await call(page, "no_such_command")).toEqual({ ok: false, value: "unknown command: no_such_command" });
    // The update service's commands are on the same channel; nothing is known without a feed.
    expect(await call(page, "update_status")).toEqual({ ok: true, value: null });
  });

  test("rejects malformed arguments with a clear text", async () => {
    expect(await call(page, "token_set", { token: 5 })).toEqual({ ok: false, value: "invalid args `token` for command `token_set`: expected a string" });
    expect(await call(page, "set_badge", { count: 2.5 })).toEqual({ ok: false, value: "invalid args `count` for command `set_badge`: expected an integer" });
    expect(await call(page, "notify", "title")).toEqual({ ok: false, value: "invalid args `title` for command `notify`: arguments must be an object" });
    expect(await call(page, "save_download", { bytes: "AAAA" })).toEqual({ ok: false, value: "bad body" });
    expect(await call(page, "open_url", { url: "file:///etc/passwd" })).toEqual({ ok: false, value: "url not allowed: file:///etc/passwd" });
  });
});

describe("the secret vault", () => {
  test("keeps the refresh token in the Secret Service across restarts until it is cleared", async () => {
    expect(await call(page, "token_get")).toEqual({ ok: true, value: null });
    expect(await call(page, "token_clear")).toEqual({ ok: true, value: null });  // nothing stored: still fine
    expect(await call(page, "token_set", { token: "x".repeat(513) })).toEqual({ ok: false, value: "bad token" });
    expect(await call(page, "token_set", { token: "refresh-1" })).toEqual({ ok: true, value: null });
    expect(await call(page, "token_get")).toEqual({ ok: true, value: "refresh-1" });
    expect(await storedSecret("refresh-token")).toBe("refresh-1");

    await restart();
    expect(await call(page, "token_get")).toEqual({ ok: true, value: "refresh-1" });
    expect(await call(page, "token_clear")).toEqual({ ok: true, value: null });
    expect(await call(page, "token_get")).toEqual({ ok: true, value: null });
    expect(await storedSecret("refresh-token")).toBeNull();

    await restart();
    expect(await call(page, "token_get")).toEqual({ ok: true, value: null });
  });

  test("creates one vault key and answers it again after a restart", async () => {
    const first = await call(page, "vault_key");
    expect(first.ok).toBe(true);
    expect(first.value).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    const [a, b] = await page.evaluate(() => Promise.all([(window as any).hostCall("vault_key"), (window as any).hostCall("vault_key")]));
    expect([a.value, b.value]).toEqual([first.value, first.value]);
    expect(await storedSecret("vault-key")).toBe(first.value);
    await restart();
    expect((await call(page, "vault_key")).value).toBe(first.value);
  });
});

describe("system commands", () => {
  test("notify shows a system notification with the title and body cut to size", async () => {
    const shown = session.bus.notifications;
    const before = shown.length;
    expect(await call(page, "notify", { title: "t".repeat(200), body: "b".repeat(400) })).toEqual({ ok: true, value: null });
    expect(await call(page, "notify", { title: "Title only", body: "" })).toEqual({ ok: true, value: null });
    expect(shown.slice(before)).toEqual([
      { appName: "Nalvek", summary: "t".repeat(120), body: "b".repeat(300) },
      { appName: "Nalvek", summary: "Title only", body: "" },
    ]);
  });

  test("notification permission is unknown, the badge is accepted, settings are refused clearly", async () => {
    expect(await call(page, "notify_allowed")).toEqual({ ok: true, value: null });
    expect(await call(page, "set_badge", { count: 3 })).toEqual({ ok: true, value: null });
    expect(await call(page, "open_notify_settings")).toEqual({ ok: false, value: "this system has no notification settings page to open" });
  });

  test("start at login can be read, switched off and on again", async () => {
    // The first start switched it on.
    expect(await call(page, "autostart_is_enabled")).toEqual({ ok: true, value: true });
    expect(await call(page, "autostart_disable")).toEqual({ ok: true, value: null });
    expect(await call(page, "autostart_is_enabled")).toEqual({ ok: true, value: false });
    expect(await call(page, "autostart_enable")).toEqual({ ok: true, value: null });
    expect(await call(page, "autostart_is_enabled")).toEqual({ ok: true, value: true });
  });

  test("save_download writes the bytes where the dialog says and records their origin", async () => {
    const body = Buffer.from("hello \u0000 bytes").toString("base64");
    expect(await call(page, "save_download", body, { "x-name": "report%20%C3%A9.txt" })).toEqual({ ok: true, value: true });
    expect(await readFile(savePath, "utf8")).toBe("hello \u0000 bytes");
    // Recorded where the file system keeps user attributes (tmpfs before Linux 6.6 does not).
    const probe = join(session.home, "Downloads", "probe");
    await writeFile(probe, "");
    const attributesKept = await run("setfattr", ["-n", "user.probe", "-v", "1", probe]).then(() => true, () => false);
    if (attributesKept) {
      const { stdout } = await run("getfattr", ["--only-values", "-n", "user.xdg.origin.url", savePath]);
      expect(stdout).toBe("https://api.nalvek.com");
    }
    // Never a stray file beside it.
    expect((await readdir(join(session.home, "Downloads"))).sort()).toEqual(["chosen.bin", "probe"]);
  });

  test("save_download answers false when the dialog is cancelled, and a write failure rejects", async () => {
    const body = Buffer.from("new").toString("base64");
    await restart("cancel");
    expect(await call(page, "save_download", body, { "x-name": "a.txt" })).toEqual({ ok: true, value: false });
    expect(await readFile(savePath, "utf8")).toBe("hello \u0000 bytes");
    await restart(join(session.home, "no-such-folder", "a.txt"));
    const failed = await call(page, "save_download", body, { "x-name": "a.txt" });
    expect(failed.ok).toBe(false);
    expect(failed.value).toMatch(/\S/);
  });
});
