// Benchmark: the sign-in proof of work's search inside the real host (its web engine running the
// device core's batches, with the page's yields between them), in candidates per second, beside
// `openssl speed -bytes 64 sha256` on the same machine in the same run. A candidate of a
// 43-character challenge is 55 to 61 bytes, one or two SHA-256 blocks; OpenSSL's 64-byte input is
// two blocks, so its hashes per second are the harder figure to reach.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { startHost } from "../lib/host.ts";
import { startSession } from "../lib/session.ts";
import { openBench } from "./bench-page.ts";

const run = promisify(execFile);
const difficulty = Number(process.env.NALVEK_BENCH_DIFFICULTY ?? 22);
const seconds = Number(process.env.NALVEK_BENCH_SECONDS ?? 8);

async function opensslHashesPerSecond(): Promise<number> {
  const { stdout } = await run("openssl", ["speed", "-bytes", "64", "-seconds", String(Math.max(1, Math.round(seconds / 2))), "sha256"]);
  const thousands = /^sha256\s+([\d.]+)k/m.exec(stdout)?.[1];
  if (!thousands) throw new Error(`unexpected openssl output:\n${stdout}`);
  return (Number(thousands) * 1000) / 64;
}

const session = await startSession();
const host = await startHost(session);
try {
  const page = await host.page();
  await openBench(page, "pow");
  const openssl = await opensslHashesPerSecond();
  const searched = (await page.evaluate((d, s) => (window as any).bench.run(d, s), difficulty, seconds)) as { candidates: number; ms: number };
  const opensslAgain = await opensslHashesPerSecond();
  const reference = Math.max(openssl, opensslAgain);
  const rate = searched.candidates / (searched.ms / 1000);
  const millions = (n: number) => `${(n / 1e6).toFixed(2)} M/s`;
  console.log(`proof of work in the real host: difficulty ${difficulty}, ${searched.candidates} candidates in ${(searched.ms / 1000).toFixed(1)} s`);
  console.log(`search              ${millions(rate)} candidates`);
  console.log(`openssl sha256 64 B ${millions(reference)} hashes (best of two runs around the search)`);
  console.log(`ratio               ${(rate / reference).toFixed(2)}x of openssl (goal 0.4x)`);
} finally {
  await host.stop();
  await session.close();
}
