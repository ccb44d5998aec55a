// Benchmark: the client's encrypted upload and download of a 100 MiB file inside the real host
// (its web engine, command channel and HTTP facility) against the development service, beside a
// plain transfer of the same bytes through the same facility in the same run; and the page's memory
// while the encrypted upload runs.
import { startDevService } from "../lib/dev-service.ts";
import { startHost } from "../lib/host.ts";
import { treeRssKiB } from "../lib/rss.ts";
import { startSession } from "../lib/session.ts";
import { openBench } from "./bench-page.ts";

const sizeMiB = Number(process.env.NALVEK_BENCH_MIB ?? 100);
const rounds = Number(process.env.NALVEK_BENCH_RUNS ?? 3);

const service = await startDevService();
const session = await startSession();
const host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
try {
  await service.call("PUT", "/v1/dev/limits", { requestsPerMinute: 1_000_000, maxFileBytes: 1024 ** 3, quotaBytes: 64 * 1024 ** 3 });
  const account = (await service.call("POST", "/v1/dev/accounts", { username: `filebench_${process.pid}` })).body;
  const page = await host.page();
  await openBench(page, "file-transfer");
  await page.evaluate((token, mib) => (window as any).bench.setUp(token, mib), account.refreshToken, sizeMiB);
  const cdp = await page.createCDPSession();
  await cdp.send("Performance.enable");
  const jsHeap = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0;
  const step = (name: string) => page.evaluate((n) => (window as any).bench[n](), name) as Promise<number>;

  const times = { up: [] as number[], down: [] as number[], plainUp: [] as number[], plainDown: [] as number[] };
  let heapPeak = 0;
  let rssPeak = 0;
  for (let round = 0; round < rounds; round++) {
    await cdp.send("HeapProfiler.collectGarbage");
    const heapBase = await jsHeap();
    const rssBase = 1024 * (await treeRssKiB(host.process.pid!));
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        heapPeak = Math.max(heapPeak, (await jsHeap()) - heapBase);
        rssPeak = Math.max(rssPeak, (1024 * (await treeRssKiB(host.process.pid!))) - rssBase);
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
    times.up.push(await step("encryptedUpload"));
    sampling = false;
    await sampler;
    times.down.push(await step("encryptedDownload"));
    times.plainUp.push(await step("plainUpload"));
    times.plainDown.push(await step("plainDownload"));
  }

  const best = (values: number[]) => Math.min(...values);
  const rate = (seconds: number) => (sizeMiB / seconds).toFixed(1).padStart(6);
  const line = (what: string, encrypted: number, plain: number) =>
    console.log(`${what.padEnd(9)} encrypted ${rate(encrypted)} MiB/s   plain ${rate(plain)} MiB/s   ratio ${(plain / encrypted).toFixed(2)}x of plain`);
  console.log(`file-transfer in the real host: ${sizeMiB} MiB through the page's transfer code and the host's HTTP facility, best of ${rounds} rounds`);
  line("upload", best(times.up), best(times.plainUp));
  line("download", best(times.down), best(times.plainDown));
  console.log(
    `during the encrypted upload, above its start: page JS heap peak ${(heapPeak / 1024 ** 2).toFixed(1)} MiB, ` +
      `host and web-engine resident peak ${(rssPeak / 1024 ** 2).toFixed(1)} MiB (3 chunks in flight = 12 MiB)`,
  );
} finally {
  await host.stop();
  await service.stop();
  await session.close();
}
