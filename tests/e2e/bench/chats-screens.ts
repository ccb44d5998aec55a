// Benchmark: the chat screens inside the real host, on the chat-screens development page (the real
// list, thread, history pages and message search over the real read models; the open chat's first
// page from the encrypted local cache, older pages opened from sealed archive blobs). Prints each
// figure against its goal and never fails.
import type { CDPSession } from "puppeteer-core";
import { appOrigin, startHost, waitFor, type Host } from "../lib/host.ts";
import { startSession } from "../lib/session.ts";

const chats = Number(process.env.NALVEK_BENCH_CHATS ?? 1000);
const threadLength = Number(process.env.NALVEK_BENCH_ENTRIES ?? 10_000);
const rounds = Number(process.env.NALVEK_BENCH_RUNS ?? 5);
const MB = 1_000_000;

interface Spread {
  n: number;
  median: number;
  p95: number;
  max: number;
}

const ms = (value: number) => `${value.toFixed(1)} ms`;
const spread = (s: Spread) => `median ${ms(s.median)}, p95 ${ms(s.p95)}, max ${ms(s.max)} (n=${s.n})`;
const mark = (value: number, goal: number) => (value <= goal ? "within goal" : "OVER GOAL");

async function heap(cdp: CDPSession): Promise<{ used: number; afterGc: number }> {
  const before = (await cdp.send("Runtime.getHeapUsage")).usedSize;
  await cdp.send("HeapProfiler.collectGarbage");
  const after = (await cdp.send("Runtime.getHeapUsage")).usedSize;
  return { used: before, afterGc: after };
}

const session = await startSession();
let host: Host | undefined;
try {
  host = await startHost(session);
  const page = await host.page();
  await page.goto(`${appOrigin}/_client/chats-bench/`);
  await waitFor(() => page.evaluate(() => typeof (window as any).chatsBench === "object"), "the benchmark page", 30000);
  const cdp = await page.createCDPSession();
  await cdp.send("HeapProfiler.enable");
  const call = <T>(name: string, ...args: unknown[]) => page.evaluate((n, a) => (window as any).chatsBench[n](...a), name, args) as Promise<T>;
  const q = (values: number[]) => page.evaluate((v) => (window as any).chatsBench.quantiles(v), values) as Promise<Spread>;

  const size = await page.evaluate(() => `${innerWidth}×${innerHeight}`);
  console.log(`chat screens in the real host (window ${size}): ${chats} chats, a thread of ${threadLength} entries`);
  const start = await call<Record<string, number>>("setUp", chats, threadLength);
  console.log(
    `  set-up: cache written in ${ms(start.cacheWrite!)}, ${threadLength} archive entries sealed in ${ms(start.seal!)}; the list of ${chats} chats read from the cache in ${ms(start.cacheReadList!)}`,
  );
  console.log(`draw the list of ${chats} chats (first drawing): ${ms(start.listDraw!)}, goal 100 ms, ${mark(start.listDraw!, 100)}`);
  const redraws = await call<{ views: number[]; reorder: number[] }>("listRedraws", rounds);
  const views = await q(redraws.views);
  const reorder = await q(redraws.reorder);
  console.log(`  drawn again, the Archived view back to Chats: ${spread(views)}; a message moving a chat to the top: ${spread(reorder)}`);

  const opened = await call<{ times: number[]; reads: number[] }>("openChats", rounds, true);
  const fromCache = await q(opened.times);
  const fromMemory = await q((await call<{ times: number[] }>("openChats", rounds, false)).times);
  console.log(`open a chat, its first page read from the encrypted cache and drawn: ${spread(fromCache)}, goal 50 ms, ${mark(fromCache.max, 50)}`);
  console.log(
    `  the first (cold) opening ${ms(opened.times[0]!)}, of which reading the cache ${ms(opened.reads[0]!)}; the cache reads: ${spread(await q(opened.reads))}`,
  );
  console.log(`  the same with the entries already in the page (as after the start): ${spread(fromMemory)}`);

  const loaded = await call<{ pages: number[]; opening: number[]; asked: number[]; checked: number[]; entries: number }>("loadWholeThread");
  const pages = await q(loaded.pages);
  console.log(`each older archive page (50 entries) opened and drawn after its answer: ${spread(pages)}, goal 30 ms, ${mark(pages.p95, 30)}`);
  console.log(`  of which opening its 50 blobs: ${spread(await q(loaded.opening))}`);
  console.log(`  from the moment the thread asked for it (the bench answers in the next task): ${spread(await q(loaded.asked))}`);
  console.log(`  from the answer to the frame after the bench's own check instead: ${spread(await q(loaded.checked))}`);
  const loadedHeap = await heap(cdp);
  console.log(
    `  ${loaded.entries} entries loaded; page heap ${(loadedHeap.used / MB).toFixed(1)} MB (${(loadedHeap.afterGc / MB).toFixed(1)} MB after a collection)`,
  );

  const scrolled = await call<{ frames: number[]; passed: number }>("scrollThrough", 1000, 120);
  const frames = await q(scrolled.frames);
  const long = scrolled.frames.filter((f) => f > 50).length;
  const scrolledHeap = await heap(cdp);
  console.log(
    `scroll through ${scrolled.passed} of ${loaded.entries} loaded entries, 120 px a frame: frames ${spread(frames)}, ${long} over 50 ms, goal none over 50 ms, ${long === 0 ? "within goal" : "OVER GOAL"}`,
  );
  console.log(
    `  page heap after scrolling ${(scrolledHeap.used / MB).toFixed(1)} MB (${(scrolledHeap.afterGc / MB).toFixed(1)} MB after a collection), goal 150 MB, ${mark(scrolledHeap.used / MB, 150)}`,
  );

  const appended = await q(await call<number[]>("appendIncoming", 20));
  console.log(`append an incoming message to the open thread, drawn: ${spread(appended)}, goal 16 ms, ${mark(appended.median, 16)}`);

  const queries = ["lunch", "photos from the trip", "#9999", "garden", "zebra crossing", "th"];
  const searched = await call<{ query: string; ms: number; hits: number }[]>("searchQueries", queries);
  const searchTimes = await q(searched.map((s) => s.ms));
  console.log(
    `local search over the ${loaded.entries + chats} entries the page holds, typed to hits drawn: ${spread(searchTimes)}, goal 50 ms, ${mark(searchTimes.max, 50)}`,
  );
  console.log(`  ${searched.map((s) => `"${s.query}" ${ms(s.ms)} (${s.hits} hits)`).join(", ")}`);
  const engine = await call<{ query: string; ms: number; hits: number }[]>("historySearch", queries);
  const engineTimes = await q(engine.map((s) => s.ms));
  console.log(`  the engine's whole-chat search over the same ${loaded.entries} entries once loaded: ${spread(engineTimes)}`);
} catch (error) {
  console.log(`chat screens benchmark: not measured (${error instanceof Error ? error.message : String(error)})`);
} finally {
  await host?.stop();
  await session.close();
}
