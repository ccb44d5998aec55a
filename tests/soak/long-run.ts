// Long run: one account with 1,000 chats and 20,000 messages in one of them, sent through the
// client's engine in this process (the account's other device and the other person's). Then the
// account signs in on a real host window, opens the busiest chat once (which fills its cache),
// starts again and is timed: the list of 1,000 chats drawn, and the busiest chat opened from the
// cache, against the chats goals (list ≤ 100 ms, open chat ≤ 50 ms). Memory is printed at the end.
import { randomBytes } from "node:crypto";
import { connect, createAccount, newLogin } from "../e2e/lib/accounts.ts";
import { startDevService } from "../e2e/lib/dev-service.ts";
import { waitFor } from "../e2e/lib/host.ts";
import { treeRssKiB } from "../e2e/lib/rss.ts";
import { byRole } from "../e2e/lib/screen.ts";
import { EngineDevice, WindowDevice } from "./lib/devices.ts";
import { ServiceRecord } from "./lib/service-record.ts";

const messageCount = Number(process.env.LONG_MESSAGES ?? 20_000);
const chatCount = Number(process.env.LONG_CHATS ?? 1_000);
const started = Date.now();
const log = (line: string) => console.log(`[${((Date.now() - started) / 1000).toFixed(0).padStart(4)} s] ${line}`);
const mib = (kib: number) => `${(kib / 1024).toFixed(0)} MiB`;

/** Runs `work` for 0..n-1, `width` at a time. */
async function inParallel(n: number, width: number, work: (i: number) => Promise<void>): Promise<void> {
  let next = 0;
  await Promise.all(
    Array.from({ length: width }, async () => {
      while (next < n) await work(next++);
    }),
  );
}

/** The chats in the list, counted by the height it scrolls over (it draws only the rows in view). */
const listedChats = (page: WindowDevice["page"]) =>
  page.evaluate(() => {
    const list = document.querySelector('nav [role="list"], nav ul');
    const row = list?.querySelector("li, [role=listitem]") as HTMLElement | null | undefined;
    if (!list || !row || row.offsetHeight === 0) return 0;
    let scroller: HTMLElement | null = list.parentElement;
    while (scroller && scroller.scrollHeight <= scroller.clientHeight && getComputedStyle(scroller).overflowY === "visible")
      scroller = scroller.parentElement;
    return Math.round((scroller ?? list).scrollHeight / row.offsetHeight);
  });

/**
 * The page's own milestones, ms after its navigation start: its document's response and parsing,
 * and the marks it made (the chat list marks its first drawing with rows once it is on the screen).
 */
const pageTimes = (page: WindowDevice["page"]) =>
  page.evaluate(() => {
    const nav = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
    // The first of each name: a list drawn again (its view changed) marks once more.
    const marks = Object.fromEntries(
      performance
        .getEntriesByType("mark")
        .reverse()
        .map((m) => [m.name, Math.round(m.startTime)]),
    );
    return { response: Math.round(nav?.responseEnd ?? 0), parsed: Math.round(nav?.domContentLoadedEventEnd ?? 0), marks };
  });

/** Opens the chat by its link and answers the page's own milliseconds until `text` is drawn in its thread. */
const openTimed = (page: WindowDevice["page"], chatId: string, text: string) =>
  // A script of its own: the page's engine must not see this file's compiled helpers.
  page.evaluate(`new Promise((resolve) => {
    const t0 = performance.now();
    location.hash = ${JSON.stringify(`#chat=${chatId}`)};
    (function check() {
      const thread = document.querySelector('[aria-label="Messages"]');
      if (thread && thread.textContent.includes(${JSON.stringify(text)})) resolve(performance.now() - t0);
      else requestAnimationFrame(check);
    })();
  })`) as Promise<number>;

const service = await startDevService();
let window: WindowDevice | undefined;
try {
  // A person does not make 20,000 messages in minutes: the service's per-session budget is lifted for the seeding.
  await service.call("PUT", "/v1/dev/limits", { requestsPerMinute: 1_000_000 });
  const run = process.pid;
  const lena = await createAccount(service, `long_lena_${run}`);
  const max = await createAccount(service, `long_max_${run}`);
  await connect(service, lena, max);
  const lenaKey = new Uint8Array(randomBytes(32));
  const lenasEngine = new EngineDevice("Lena's engine", await newLogin(service, lena), lenaKey, service);
  const maxEngine = new EngineDevice("Max", max, new Uint8Array(randomBytes(32)), service);
  await lenasEngine.start();
  await maxEngine.start();

  // 1,000 chats: one with Max, the rest with people who each get one message.
  const busiest = await lenasEngine.page.engine.directory.openDirectChat(max.userId);
  await lenasEngine.page.engine.runtime.settled();
  await maxEngine.settle();
  const people = await Promise.all(Array.from({ length: chatCount - 1 }, (_, i) => createAccount(service, `long_p${i}_${run}`)));
  await inParallel(people.length, 8, async (i) => {
    await connect(service, lena, people[i]!);
    const chat = await lenasEngine.page.engine.directory.openDirectChat(people[i]!.userId);
    await lenasEngine.page.engine.sender.sendText(chat, `Hello number ${i}`);
  });
  await lenasEngine.page.engine.runtime.settled();
  log(`${chatCount} chats made`);

  // 20,000 messages in the busiest chat: three of Lena's to one of Max's.
  const mine = await lenasEngine.chat(busiest.id);
  const his = await maxEngine.chat(busiest.id);
  let newest = "";
  const sendStarted = Date.now();
  for (let i = 1; i <= messageCount; i++) {
    newest = `long run message ${i} of ${messageCount}`;
    if (i % 4 === 0) await maxEngine.page.engine.sender.sendText(his, newest);
    else await lenasEngine.page.engine.sender.sendText(mine, newest);
    if (i % 2_000 === 0) log(`${i} messages (${(i / ((Date.now() - sendStarted) / 1000)).toFixed(0)} a second)`);
  }
  await lenasEngine.settle();
  await lenasEngine.page.engine.archive.uploadArchive();
  const record = new ServiceRecord(service.dataDir);
  log(
    `the service holds ${record.accepted(busiest.id).length} messages in the busiest chat; Lena's archive of it ${(await record.archive(lena.userId, busiest.id, lenaKey)).length}`,
  );
  record.close();

  // The window signs in as Lena's new device, lists the chats and opens the busiest once.
  window = await WindowDevice.signIn("Lena", service, lena, lenaKey);
  await waitFor(async () => (await listedChats(window!.page)) >= chatCount, `${chatCount} chats in the list`, 300_000);
  const firstOpen = await openTimed(window.page, busiest.id, newest);
  log(`first start: the busiest chat opened from the service in ${firstOpen.toFixed(0)} ms`);
  await new Promise((r) => setTimeout(r, 10_000));

  // Started again: the list and the chat come from the cache.
  const runs: { start: number; list: number; open: number }[] = [];
  for (let i = 0; i < 3; i++) {
    await window.host.stop();
    const t0 = Date.now();
    await window.start();
    await waitFor(
      async () => new URL(window!.page.url()).pathname === "/chats/" && (await window!.page.$(byRole("navigation"))),
      "the chats shell",
      60_000,
    );
    await waitFor(async () => (await listedChats(window!.page)) >= chatCount, `${chatCount} chats in the list`, 60_000);
    const start = Date.now() - t0;
    // The page's own measure: its navigation start to the list's first drawing with rows, which
    // holds every chat (the list comes whole from the cache).
    const times = await pageTimes(window.page);
    const list = times.marks["chat-list-drawn"] ?? (await window.page.evaluate(() => performance.now()));
    log(`start ${i + 1}: ${JSON.stringify(times)}`);
    const open = await openTimed(window.page, busiest.id, newest);
    runs.push({ start, list, open });
    await new Promise((r) => setTimeout(r, 3_000));
  }
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
  log(`host start to the list of ${chatCount} chats drawn: median ${median(runs.map((r) => r.start))} ms (${runs.map((r) => r.start).join(", ")})`);
  log(
    `  the page's navigation start to the list drawn: median ${median(runs.map((r) => r.list)).toFixed(0)} ms (${runs.map((r) => r.list.toFixed(0)).join(", ")})`,
  );
  log(
    `open the busiest chat (${messageCount} messages) from the cache to its newest message drawn: median ${median(runs.map((r) => r.open)).toFixed(0)} ms (${runs.map((r) => r.open.toFixed(0)).join(", ")}), goal 50 ms`,
  );

  const heap = await window.page.evaluate(() => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0);
  log(
    `memory after the run: host and its web engine ${mib(await treeRssKiB(window.host.process.pid!))} resident, the page's script heap ${mib(heap / 1024)}; this process (the two engines) ${mib(process.memoryUsage().rss / 1024)}`,
  );
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await window?.close();
  await service.stop();
}
process.exit(process.exitCode ?? 0);
