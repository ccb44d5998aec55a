// The window shell: the embedded pages and their policy, hidden start and the tray, closing,
// the second instance with deep links, start at login once, quitting.
import { access, chmod, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { appOrigin, call, openChannel, repoRoot, startHost, startSecondInstance, waitFor, type Host } from "./lib/host.ts";
import { startSession, type Session } from "./lib/session.ts";
import { closeWindow } from "./lib/window.ts";

let session: Session;
let host: Host | undefined;

beforeAll(async () => {
  session = await startSession();
  // The user's browser and mail program: one desktop entry that records what it was asked to open.
  const recorder = join(session.home, "bin/record-open");
  await mkdir(join(session.home, "bin"), { recursive: true });
  await writeFile(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${openedFile()}"\n`);
  await chmod(recorder, 0o755);
  await mkdir(join(session.home, ".local/share/applications"), { recursive: true });
  await writeFile(
    join(session.home, ".local/share/applications/recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n`,
  );
  await mkdir(join(session.home, ".config"), { recursive: true });
  await writeFile(
    join(session.home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n",
  );
});

afterAll(async () => {
  await host?.stop();
  await session?.close();
});

const visibility = async (h: Host) => (await h.page()).evaluate(() => document.visibilityState);
const markerFile = () => join(session.home, ".local/share/com.nalvek.desktop/start-at-login-set");
const openedFile = () => join(session.home, "opened.txt");
const opened = async () => (await readFile(openedFile(), "utf8").catch(() => "")).split("\n").filter(Boolean);
const autostartFile = () => join(session.home, ".config/autostart/com.nalvek.desktop.desktop");

describe("a hidden start", () => {
  test("shows no window, puts the icon in the tray, and a click on it shows the window", async () => {
    host = await startHost(session, ["--hidden"]);
    expect(await visibility(host)).toBe("hidden");
    const tray = await session.bus.waitForTrayItem();
    expect((await tray.menu()).map((m) => m.label.replace(/&/g, ""))).toEqual(["Open", "Quit"]);
    await tray.activate();
    await waitFor(async () => (await visibility(host!)) === "visible", "the window to show");
  });

  test("switches start at login on once and writes the marker", async () => {
    expect(await readFile(markerFile(), "utf8")).toBe("1");
    expect(await readFile(autostartFile(), "utf8")).toContain('Exec="' + resolve(process.env.NALVEK_HOST_BIN ?? resolve(repoRoot, "build/native/host/nalvek")) + '" "--hidden"');
  });
});

describe("the embedded pages", () => {
  test("serve routes from the app scheme with the page policy and a secure context", async () => {
    const page = await host!.page();
    await page.goto(`${appOrigin}/`);
    const policy = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content"));
    expect(policy).toMatch(/^default-src 'self'; script-src 'self' 'wasm-unsafe-eval'/);
    expect(policy).toContain("img-src 'self' blob: data: https://web.nalvek.com");
    await page.goto(`${appOrigin}/_test/`);
    const context = await page.evaluate(async () => {
      const wasm = await new Promise<number>((resolve, reject) => {
        const xhr = new XMLHttpRequest();
        xhr.open("GET", "/_test/tiny.wasm");
        xhr.responseType = "arraybuffer";
        xhr.onload = () => resolve(new Uint8Array(xhr.response).length);
        xhr.onerror = () => reject(new Error("xhr failed"));
        xhr.send();
      });
      const db = await new Promise<boolean>((resolve) => {
        const open = indexedDB.open("probe");
        open.onsuccess = () => resolve(true);
        open.onerror = () => resolve(false);
      });
      const locked = await navigator.locks.request("probe", async () => true);
      return {
        secure: isSecureContext,
        subtle: typeof crypto.subtle?.digest === "function",
        locked,
        db,
        wasm,
        inline: (window as any).inlineScriptRan === true,
      };
    });
    expect(context).toEqual({ secure: true, subtle: true, locked: true, db: true, wasm: 8, inline: true });
  });

  test("refuse a page's own request to another origin", async () => {
    const page = await host!.page("/_test/");
    const outcome = await page.evaluate(async () => {
      const violation = new Promise<string>((r) => document.addEventListener("securitypolicyviolation", (e) => r(e.violatedDirective)));
      const failed = await fetch("https://example.org/").then(() => false, () => true);
      return { failed, directive: await violation };
    });
    expect(outcome).toEqual({ failed: true, directive: "connect-src" });
  });

  test("answer an unknown path with the not-found page and a folder with its index", async () => {
    const page = await host!.page();
    const notFound = await page.evaluate(async () => {
      const xhr = new XMLHttpRequest();
      xhr.open("GET", "/no/such/page", false);
      xhr.send();
      return xhr.responseText;
    });
    const expected = await page.evaluate(async () => {
      const xhr = new XMLHttpRequest();
      xhr.open("GET", "/404.html", false);
      xhr.send();
      return xhr.responseText;
    });
    expect(notFound).toBe(expected);
    await page.goto(`${appOrigin}/_test`);
    expect(await page.evaluate(() => document.title)).toBe("Host test page");
  });
});

describe("the navigation policy", () => {
  const navigate = async (url: string) => {
    const page = await host!.page();
    await page.evaluate((u) => void (location.href = u), url).catch(() => {});
  };

  test("hands web and mail links to the user's programs and keeps the page", async () => {
    const page = await host!.page();
    await page.goto(`${appOrigin}/`);
    await navigate("https://example.org/article");
    await navigate("mailto:someone@example.org");
    await page.evaluate(() => void window.open("https://example.org/popup", "_blank"));
    await waitFor(async () => (await opened()).length === 3, "three opened links");
    expect(await opened()).toEqual(["https://example.org/article", "mailto:someone@example.org", "https://example.org/popup"]);
    expect((await host!.page()).url()).toBe(`${appOrigin}/`);
    expect((await host!.browser.pages()).filter((p) => !p.url().startsWith("devtools")).length).toBe(1);
  });

  test("open_url hands a web link to the browser", async () => {
    const page = await host!.page();
    await page.goto(`${appOrigin}/_test/`);
    await openChannel(page);
    expect(await call(page, "open_url", { url: "https://example.org/help" })).toEqual({ ok: true, value: null });
    await waitFor(async () => (await opened()).includes("https://example.org/help"), "the browser to be asked");
    await page.goto(`${appOrigin}/`);
  });

  test("turns a profile link of the web origin into the chat and refuses files", async () => {
    await navigate("https://web.nalvek.com/@bob/");
    await waitFor(async () => (await host!.page()).url() === `${appOrigin}/chats/#with=bob`, "the chat with bob");
    await navigate("file:///etc/passwd");
    await new Promise((r) => setTimeout(r, 300));
    expect((await host!.page()).url()).toBe(`${appOrigin}/chats/#with=bob`);
    expect(await opened()).toHaveLength(4);
  });
});

describe("closing and the second instance", () => {
  test("a close request hides the window, the page hears blur, and the program keeps running", async () => {
    const page = await host!.page();
    await page.goto(`${appOrigin}/_test/`);
    await openChannel(page);
    await closeWindow(session);
    await waitFor(async () => (await visibility(host!)) === "hidden", "the window to hide");
    expect(host!.process.exitCode).toBeNull();
    await waitFor(() => page.evaluate(() => (window as any).hostEvents.some((e: { name: string }) => e.name === "blur")), "a blur event");
    await page.goto(`${appOrigin}/`);
  });

  test("a second start without a link only shows the window", async () => {
    expect(await startSecondInstance(session, [])).toBe(0);
    await waitFor(async () => (await visibility(host!)) === "visible", "the window to show");
  });

  test("a second start hands over a deep link and the window opens the chat", async () => {
    expect(await startSecondInstance(session, ["nalvek://@alice"])).toBe(0);
    await waitFor(async () => (await host!.page()).url() === `${appOrigin}/chats/#with=alice`, "the chat with alice");
  });

  test("a handle that is too short navigates nowhere", async () => {
    await closeWindow(session);
    await waitFor(async () => (await visibility(host!)) === "hidden", "the window to hide");
    expect(await startSecondInstance(session, ["corvane://ab"])).toBe(0);
    await waitFor(async () => (await visibility(host!)) === "visible", "the window to show");
    expect((await host!.page()).url()).toBe(`${appOrigin}/chats/#with=alice`);
  });
});

describe("a start with a deep link", () => {
  test("opens the chat it names", async () => {
    await host!.stop();
    host = await startHost(session, ["corvane://@@carol"]);
    await waitFor(async () => (await host!.page()).url() === `${appOrigin}/chats/#with=carol`, "the chat with carol");
    expect(await visibility(host!)).toBe("visible");
  });
});

describe("start at login and quitting", () => {
  test("Quit in the tray ends the program with 0, and a user's later choice is not overridden", async () => {
    const tray = await session.bus.waitForTrayItem();
    await tray.choose("Quit");
    expect(await host!.exited).toBe(0);

    // The user turned start at login off; the marker keeps the next start from turning it on.
    await rm(autostartFile());
    host = await startHost(session, ["--hidden"]);
    await host.page();
    await expect(access(autostartFile())).rejects.toThrow();

    // Without the marker the next start switches it on again.
    await host.stop();
    await rm(markerFile());
    host = await startHost(session, ["--hidden"]);
    await host.page();
    await waitFor(async () => (await readFile(markerFile(), "utf8")) === "1", "the marker");
    await access(autostartFile());
  });

  test("a termination signal ends the program with 0, keeping what the page stored just before", async () => {
    host ??= await startHost(session, ["--hidden"]);
    await (await host.page()).evaluate(() => localStorage.setItem("shell-test.kept", "yes"));
    expect(await host.stop()).toBe(0);

    host = await startHost(session, ["--hidden"]);
    expect(await (await host.page()).evaluate(() => localStorage.getItem("shell-test.kept"))).toBe("yes");
  });
});
