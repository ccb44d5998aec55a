// Benchmark: a safety number's computation inside the real host (its web engine running the chat
// screens' own code: 5,200 SHA-512 rounds per fingerprint in wasm), per fingerprint and per pair,
// beside the same rounds as awaited WebCrypto digests in the same engine. Goal: ≤ 20 ms per fingerprint.
import { startHost } from "../lib/host.ts";
import { startSession } from "../lib/session.ts";
import { openBench, type Timing } from "./bench-page.ts";

const runs = Number(process.env.NALVEK_BENCH_RUNS ?? 40);
const goalMs = 20;

const session = await startSession();
const host = await startHost(session);
try {
  const page = await host.page();
  await openBench(page, "safety-number");
  const results = (await page.evaluate((n) => (window as any).bench.run(n), runs)) as Record<string, Timing>;
  console.log(`safety numbers in the real host (median of ${runs} runs, best in brackets)`);
  for (const [name, t] of Object.entries(results)) {
    console.log(`${name.padEnd(28)} ${t.medianMs.toFixed(2).padStart(8)} ms  (${t.minMs.toFixed(2)} ms)`);
  }
  const one = results["fingerprint, 1 devices"]!;
  const webCrypto = results["webcrypto rounds, 1 device"]!;
  console.log(
    `per fingerprint (1 device)   ${one.medianMs.toFixed(2)} ms against the goal of ${goalMs} ms: ${one.medianMs <= goalMs ? "met" : "missed"}`,
  );
  console.log(`against awaited WebCrypto    ${(webCrypto.medianMs / one.medianMs).toFixed(1)}x faster`);
} finally {
  await host.stop();
  await session.close();
}
