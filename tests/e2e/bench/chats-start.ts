// Benchmark: cold start of the host, signed in with 100 chats in the local cache, to the chats shell
// drawn with all 100 rows, beside a bare Qt WebEngine window's start to page loaded, alternating in
// the same run. Goal: at most 1.5 times the bare window.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { resolve } from "node:path";
import puppeteer, { type Browser, type Page } from "puppeteer-core";
import { createAccount, passNameStep, signIn } from "../lib/accounts.ts";
import { startDevService } from "../lib/dev-service.ts";
import { freePort, hostBinary, hostEnv, startHost, waitFor } from "../lib/host.ts";
import { startPeer } from "../lib/peer.ts";
import { startSession, type Session } from "../lib/session.ts";

const runs = Number(process.env.NALVEK_BENCH_RUNS ?? 5);
const chats = Number(process.env.NALVEK_BENCH_CHATS ?? 100);
const bareBinary = resolve(hostBinary, "../nalvek_bare_window");

/**
 * How many chats the chat list (the list in the navigation) holds, -1 before the shell: it draws
 * only the rows in view and keeps room for the others, so this counts rows by the height of what
 * it scrolls over, once a row is on the screen.
 */
const listedChats = (page: Page) =>
  page.evaluate(() => {
    const list = document.querySelector('nav [role="list"], nav ul, [role="navigation"] [role="list"], [role="navigation"] ul');
    const row = list?.querySelector("li, [role=listitem]") as HTMLElement | null | undefined;
    if (!list) return -1;
    if (!row || row.offsetHeight === 0) return 0;
    let scroller: HTMLElement | null = list.parentElement;
    while (scroller && scroller.scrollHeight <= scroller.clientHeight && getComputedStyle(scroller).overflowY === "visible")
      scroller = scroller.parentElement;
    return Math.round((scroller ?? list).scrollHeight / row.offsetHeight);
  });

/**
 * Starts the program and answers the milliseconds until `ready` holds for its app page, with the
 * page's own navigation timing then (its navigation start and load end, in ms after the start).
 */
async function startUntil(
  session: Session,
  binary: string,
  env: NodeJS.ProcessEnv,
  ready: (page: Page) => Promise<boolean>,
): Promise<{ ms: number; navigationStart: number; loadEnd: number; resources: string }> {
  const port = await freePort();
  const startedAt = Date.now();
  const started = performance.now();
  const child = spawn(binary, [], { env: hostEnv(session, { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }), stdio: "ignore" });
  let browser: Browser | undefined;
  try {
    for (;;) {
      try {
        if (!browser) {
          const { webSocketDebuggerUrl } = await fetch(`http://127.0.0.1:${port}/json/version`).then((r) => r.json());
          browser = await puppeteer.connect({ browserWSEndpoint: webSocketDebuggerUrl, defaultViewport: null });
        }
        for (const page of await browser.pages()) {
          if (!page.url().startsWith("app://") || !(await ready(page).catch(() => false))) continue;
          const ms = performance.now() - started;
          const timing = await page.evaluate(() => ({
            origin: performance.timeOrigin,
            loadEnd: performance.timing.loadEventEnd,
            // What the page fetched, by when (ms after its navigation started).
            resources: (performance.getEntriesByType("resource") as PerformanceResourceTiming[])
              .map(
                (r) =>
                  `${r.name
                    .split("/")
                    .pop()!
                    .replace(/-[A-Za-z0-9_]{8,}(?=\.)/, "")} ${r.responseEnd.toFixed(0)}`,
              )
              .join(", "),
          }));
          return { ms, navigationStart: timing.origin - startedAt, loadEnd: timing.loadEnd - startedAt, resources: timing.resources };
        }
      } catch {
        // not up yet
      }
      await new Promise((r) => setTimeout(r, 10));
    }
  } finally {
    await browser?.disconnect();
    child.kill("SIGKILL");
    await new Promise((r) => child.once("exit", r));
  }
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

const session = await startSession();
const service = await startDevService();
const env = { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile };
try {
  // The account, signed in with a history key (the cache is sealed under it), and 100 people who
  // each wrote one message; the first start lists them all and caches the list and the messages.
  const me = await createAccount(service, "bench_me");
  const host = await startHost(session, [], env);
  const page = await signIn(host, me, new Uint8Array(randomBytes(32)));
  await passNameStep(page, "Bench");
  await waitFor(async () => (await listedChats(page)) >= 0, "the chats shell", 60000);
  for (let i = 0; i < chats; i++) {
    const peer = await startPeer(service, `bench_peer_${i}`, me);
    await peer.send(await peer.chatWith(me.userId), `Message number ${i} from a person with a chat of their own`);
  }
  await page.reload();
  await waitFor(async () => (await listedChats(page)) >= chats, `${chats} chats in the list`, 180000);
  // Let the background work (group set-up, cache writes) finish before the measured starts.
  await new Promise((r) => setTimeout(r, 10000));
  await host.stop();

  const shell: Awaited<ReturnType<typeof startUntil>>[] = [];
  const bare: Awaited<ReturnType<typeof startUntil>>[] = [];
  for (let i = 0; i < runs; i++) {
    // Alternate, so both see the same machine state.
    shell.push(await startUntil(session, hostBinary, env, async (p) => new URL(p.url()).pathname === "/chats/" && (await listedChats(p)) >= chats));
    bare.push(await startUntil(session, bareBinary, {}, (p) => p.evaluate(() => document.readyState === "complete")));
  }
  const shellMs = median(shell.map((r) => r.ms));
  const bareMs = median(bare.map((r) => r.ms));
  console.log(
    `host start to chats shell drawn with ${chats} cached chats: median ${shellMs.toFixed(0)} ms over ${runs} runs (bare window to page loaded ${bareMs.toFixed(0)} ms, ratio ${(shellMs / bareMs).toFixed(2)}, goal 1.5)`,
  );
  console.log(
    `  on the way (medians, ms after start): the chats page starts loading at ${median(shell.map((r) => r.navigationStart)).toFixed(0)} (the sign-in page's pre-paint script saw the signed-in flag and left it) and has loaded at ${median(shell.map((r) => r.loadEnd)).toFixed(0)}; the bare window's page loaded at ${median(bare.map((r) => r.loadEnd)).toFixed(0)}`,
  );
  const middle = shell.find((r) => r.ms === shellMs)!;
  console.log(
    `  the chats page fetched (ms after it started loading, median run): ${middle.resources || "no resource timing recorded"}; drawn at ${(middle.ms - middle.navigationStart).toFixed(0)}`,
  );
  console.log(`  runs: shell ${shell.map((r) => r.ms.toFixed(0)).join(", ")} ms; bare ${bare.map((r) => r.ms.toFixed(0)).join(", ")} ms`);
} finally {
  await service.stop();
  await session.close();
}
