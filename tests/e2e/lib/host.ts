// Starts the real host executable (a development build) in a session and drives its page over
// the DevTools protocol.
import { spawn, type ChildProcess } from "node:child_process";
import { once } from "node:events";
import { readFile } from "node:fs/promises";
import { createServer } from "node:net";
import { createRequire } from "node:module";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer, { type Browser, type Page } from "puppeteer-core";
import type { Session } from "./session.ts";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../../..");
export const hostBinary = resolve(repoRoot, process.env.NALVEK_HOST_BIN ?? "build/native/host/nalvek");
export const appOrigin = "app://nalvek.invalid";

export async function freePort(): Promise<number> {
  const server = createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address() as { port: number };
  server.close();
  return port;
}

export function hostEnv(session: Session, extra: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { ...session.env, QT_QPA_PLATFORM: "xcb", ...extra };
  // Chromium's sandbox cannot run as root.
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  return env;
}

export interface Host {
  process: ChildProcess;
  browser: Browser;
  output(): string;
  /** The main window's page once it shows a URL on the app origin (optionally this path). */
  page(path?: string): Promise<Page>;
  /** Connects anew once the process has started again in place (an installed update). */
  reconnect(): Promise<void>;
  /** Ends the host and waits for it; answers its exit code. */
  stop(): Promise<number | null>;
  exited: Promise<number | null>;
}

export async function waitFor<T>(probe: () => Promise<T | undefined | false> | T | undefined | false, what: string, timeoutMs = 15000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let lastError: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value as T;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${lastError ? `: ${String(lastError)}` : ""}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function startHost(session: Session, args: string[] = [], extraEnv: NodeJS.ProcessEnv = {}, binary = hostBinary): Promise<Host> {
  const port = await freePort();
  const child = spawn(binary, args, {
    env: hostEnv(session, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...extraEnv }),
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  // NALVEK_E2E_DEBUG=1 also shows the host's output as it comes.
  const debug = Boolean(process.env.NALVEK_E2E_DEBUG);
  const take = (d: Buffer) => {
    output += d;
    if (debug) process.stderr.write(d);
  };
  child.stdout!.on("data", take);
  child.stderr!.on("data", take);
  const exited = new Promise<number | null>((r) => child.on("exit", (code) => r(code)));

  const connect = () => waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`host exited with ${child.exitCode}:\n${output}`);
      const version = await fetch(`http://127.0.0.1:${port}/json/version`).then((r) => r.json());
      return puppeteer.connect({ browserWSEndpoint: version.webSocketDebuggerUrl, defaultViewport: null, protocolTimeout: 20000 });
    },
    "the host's DevTools endpoint",
    30000,
  );

  const host: Host = {
    process: child,
    browser: await connect(),
    output: () => output,
    exited,
    async page(path) {
      return waitFor(async () => {
        for (const page of await host.browser.pages()) {
          const url = page.url();
          if (url.startsWith(appOrigin) && (path === undefined || new URL(url).pathname === path)) {
            const ready = await page.evaluate(() => document.readyState === "complete").catch(() => false);
            if (ready) return page;
          }
        }
        return undefined;
      }, `the page ${path ?? ""}`, 20000);
    },
    async reconnect() {
      host.browser.disconnect().catch(() => {});
      host.browser = await connect();
    },
    async stop() {
      host.browser.disconnect().catch(() => {});
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(timer);
      }
      return child.exitCode;
    },
  };
  return host;
}

/** Runs the host once more in the same session (the second instance) and answers its exit code. */
export async function startSecondInstance(session: Session, args: string[]): Promise<number | null> {
  const child = spawn(hostBinary, args, { env: hostEnv(session), stdio: "ignore" });
  const [code] = await once(child, "exit");
  return code as number | null;
}

const require = createRequire(import.meta.url);
let channelSource: string | undefined;

/**
 * Connects the page to the host object over the web channel and installs window.hostCall(name,
 * args, headers), which resolves with {ok, value}. Also records the member names the channel
 * published in window.hostMembers.
 */
export async function openChannel(page: Page): Promise<void> {
  channelSource ??= await readFile(require.resolve("qwebchannel/qwebchannel.js"), "utf8");
  await page.evaluate(channelSource);
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        const w = window as any;
        const transport = w.qt.webChannelTransport;
        new w.QWebChannel(transport, (channel: any) => {
          const host = channel.objects.host;
          w.hostObject = host;
          w.hostNames = Object.keys(channel.objects);
          let next = 1;
          const pending = new Map<number, (r: unknown) => void>();
          host.reply.connect((id: number, ok: boolean, value: unknown) => {
            pending.get(id)?.({ ok, value });
            pending.delete(id);
          });
          w.hostEvents = [];
          host.hostEvent.connect((name: string, payload: unknown) => w.hostEvents.push({ name, payload }));
          w.hostCall = (name: string, args: unknown = null, headers: Record<string, string> = {}) =>
            new Promise((r) => {
              const id = next++;
              pending.set(id, r);
              host.call(id, name, args, headers);
            });
          w.hostFetch = (request: unknown) =>
            new Promise((r) => {
              const id = next++;
              const result: { head?: unknown[]; chunks: string[]; error?: unknown } = { chunks: [] };
              host.fetchHead.connect((i: number, ...head: unknown[]) => i === id && (result.head = head));
              host.fetchData.connect((i: number, chunk: string) => i === id && result.chunks.push(chunk));
              host.fetchDone.connect((i: number, error: unknown) => {
                if (i !== id) return;
                result.error = error;
                r({ ...result, body: result.chunks.map((c) => atob(c)).join("") });
              });
              host.fetch(id, request);
            });
          resolve();
        });
      }),
  );
}

export interface CommandResult {
  ok: boolean;
  value: unknown;
}

export function call(page: Page, name: string, args: unknown = null, headers: Record<string, string> = {}): Promise<CommandResult> {
  return page.evaluate((n, a, h) => (window as any).hostCall(n, a, h), name, args as never, headers) as Promise<CommandResult>;
}
