// Benchmark: the client's encrypted upload and download of a 100 MiB file inside the real host
// (its web engine, command channel and HTTP facility) against the development service, beside a
// plain transfer of the same bytes through the same facility in the same run; and the page's memory
// while the encrypted upload runs.
import { spawn } from "node:child_process";
import { mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { appOrigin, repoRoot, startHost, waitFor } from "../lib/host.ts";
import { readLine, startSession } from "../lib/session.ts";

const sizeMiB = Number(process.env.NALVEK_BENCH_MIB ?? 100);
const rounds = Number(process.env.NALVEK_BENCH_RUNS ?? 3);

/** Resident set of a process and all its descendants (the web engine's processes), in bytes. */
async function treeRss(pid: number): Promise<number> {
  const parents = new Map<number, number>();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (fields.length > 1) parents.set(Number(entry), Number(fields[1]));
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  let total = 0;
  for (const p of tree) total += 1024 * Number(/VmRSS:\s+(\d+)/.exec(await readFile(`/proc/${p}/status`, "utf8").catch(() => ""))?.[1] ?? 0);
  return total;
}

const dataDir = await mkdtemp(join(tmpdir(), "nalvek-bench-service-"));
const service = spawn(process.execPath, [join(repoRoot, "node_modules/tsx/dist/cli.mjs"), "service/src/main.ts", "--data", dataDir, "--port", "0"], {
  cwd: repoRoot,
  stdio: ["ignore", "pipe", "inherit"],
});
const lines: string[] = [];
await readLine(service.stdout!, (line) => (lines.push(line), line.startsWith("ca ")), 30000);
const origin = lines.find((l) => l.startsWith("origin "))!.slice(7);
const caPath = lines.find((l) => l.startsWith("ca "))!.slice(3);
const ca = await readFile(caPath);

function control(method: string, path: string, body: unknown): Promise<any> {
  const payload = Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = request(`${origin}${path}`, { method, ca, headers: { "Content-Type": "application/json", "Content-Length": String(payload.length) } }, (res) => {
      const parts: Buffer[] = [];
      res.on("data", (c: Buffer) => parts.push(c));
      res.on("end", () => resolve(JSON.parse(Buffer.concat(parts).toString() || "null")));
    });
    req.on("error", reject);
    req.end(payload);
  });
}

const session = await startSession();
const host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: origin, NALVEK_DEV_CA_FILE: caPath });
try {
  await control("PUT", "/v1/dev/limits", { requestsPerMinute: 1_000_000, maxFileBytes: 1024 ** 3, quotaBytes: 64 * 1024 ** 3 });
  const account = await control("POST", "/v1/dev/accounts", { username: `filebench_${process.pid}` });
  const page = await host.page();
  await page.goto(`${appOrigin}/_client/file-bench/`);
  await waitFor(() => page.evaluate(() => typeof (window as any).fileBench === "object"), "the benchmark page");
  await page.evaluate((token, mib) => (window as any).fileBench.setUp(token, mib), account.refreshToken, sizeMiB);
  const cdp = await page.createCDPSession();
  await cdp.send("Performance.enable");
  const jsHeap = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0;
  const step = (name: string) => page.evaluate((n) => (window as any).fileBench[n](), name) as Promise<number>;

  const times = { up: [] as number[], down: [] as number[], plainUp: [] as number[], plainDown: [] as number[] };
  let heapPeak = 0;
  let rssPeak = 0;
  for (let round = 0; round < rounds; round++) {
    await cdp.send("HeapProfiler.collectGarbage");
    const heapBase = await jsHeap();
    const rssBase = await treeRss(host.process.pid!);
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        heapPeak = Math.max(heapPeak, (await jsHeap()) - heapBase);
        rssPeak = Math.max(rssPeak, (await treeRss(host.process.pid!)) - rssBase);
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
  service.kill("SIGTERM");
  await rm(dataDir, { recursive: true, force: true });
  await session.close();
}
