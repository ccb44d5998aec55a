// Benchmark: cold start of the host to its page loaded, and its resident memory then, beside a
// bare Qt WebEngine window loading the same embedded page in the same run; and the size of the
// embedded table against the raw files.
import { spawn } from "node:child_process";
import { readFile } from "node:fs/promises";
import { resolve } from "node:path";
import puppeteer from "puppeteer-core";
import { freePort, hostBinary, hostEnv } from "../lib/host.ts";
import { treeRssKiB } from "../lib/rss.ts";
import { startSession, type Session } from "../lib/session.ts";

const runs = Number(process.env.NALVEK_BENCH_RUNS ?? 5);
const bareBinary = resolve(hostBinary, "../nalvek_bare_window");

async function startToLoaded(session: Session, binary: string): Promise<{ ms: number; rssKiB: number }> {
  const port = await freePort();
  const started = performance.now();
  const child = spawn(binary, [], { env: hostEnv(session, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }), stdio: "ignore" });
  try {
    for (;;) {
      try {
        const { webSocketDebuggerUrl } = await fetch(`http://127.0.0.1:${port}/json/version`).then((r) => r.json());
        const browser = await puppeteer.connect({ browserWSEndpoint: webSocketDebuggerUrl, defaultViewport: null });
        for (;;) {
          const pages = await browser.pages();
          const loaded = await Promise.all(
            pages.map((p) => p.url().startsWith("app://") && p.evaluate(() => document.readyState === "complete").catch(() => false)),
          );
          if (loaded.some(Boolean)) break;
          await new Promise((r) => setTimeout(r, 10));
        }
        const ms = performance.now() - started;
        await new Promise((r) => setTimeout(r, 1000));  // let memory settle after the first paint
        const rssKiB = await treeRssKiB(child.pid!);
        await browser.disconnect();
        return { ms, rssKiB };
      } catch {
        await new Promise((r) => setTimeout(r, 10));
      }
    }
  } finally {
    child.kill("SIGKILL");
    await new Promise((r) => child.once("exit", r));
  }
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const session = await startSession();
try {
  const host: { ms: number; rssKiB: number }[] = [];
  const bare: { ms: number; rssKiB: number }[] = [];
  for (let i = 0; i < runs; i++) {
    // Alternate, so both see the same machine state.
    host.push(await startToLoaded(session, hostBinary));
    bare.push(await startToLoaded(session, bareBinary));
  }
  const hostMs = median(host.map((r) => r.ms));
  const bareMs = median(bare.map((r) => r.ms));
  const hostRss = median(host.map((r) => r.rssKiB));
  const bareRss = median(bare.map((r) => r.rssKiB));
  console.log(`host start to page loaded: median ${hostMs.toFixed(0)} ms over ${runs} runs (bare window ${bareMs.toFixed(0)} ms, ratio ${(hostMs / bareMs).toFixed(2)})`);
  console.log(`resident memory after load: host ${(hostRss / 1024).toFixed(1)} MiB, bare window ${(bareRss / 1024).toFixed(1)} MiB, ratio ${(hostRss / bareRss).toFixed(2)}`);
  const table = JSON.parse(await readFile(resolve(hostBinary, "../embedded_files.json"), "utf8"));
  console.log(
    `embedded table: ${table.files} files, ${(table.compressedBytes / 1024).toFixed(1)} KiB brotli vs ${(table.rawBytes / 1024).toFixed(1)} KiB raw (${((100 * table.compressedBytes) / table.rawBytes).toFixed(1)} %), ${table.inlineScriptHashes} inline-script hashes`,
  );
} finally {
  await session.close();
}

