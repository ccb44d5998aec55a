// Benchmark: unlocking the vault with a passcode inside the real host (the lock screen's own
// unlock: Argon2id at 64 MiB in a worker, the store key opened, the meta written back), beside
// hash-wasm's Argon2id with the same parameters alone in the same engine. Goal: the unlock within
// 1.5 times the bare derivation.
import { startHost } from "../lib/host.ts";
import { startSession } from "../lib/session.ts";
import { openBench, type Timing } from "./bench-page.ts";

const runs = Number(process.env.NALVEK_BENCH_RUNS ?? 9);
const goal = 1.5;

const session = await startSession();
const host = await startHost(session);
try {
  const page = await host.page();
  await openBench(page, "passcode-unlock");
  const results = (await page.evaluate((n) => (window as any).bench.run(n), runs)) as Record<string, Timing>;
  console.log(`passcode unlock in the real host (Argon2id t=3, m=64 MiB, p=1; median of ${runs} runs, best in brackets)`);
  for (const [name, t] of Object.entries(results)) {
    console.log(`${name.padEnd(26)} ${t.medianMs.toFixed(0).padStart(6)} ms  (${t.minMs.toFixed(0)} ms)`);
  }
  const unlock = results["unlock (worker + vault)"]!.medianMs;
  const alone = results["hash-wasm argon2id alone"]!.medianMs;
  const ratio = unlock / alone;
  console.log(`ratio                      ${ratio.toFixed(2)}x of hash-wasm alone (goal ≤ ${goal}x): ${ratio <= goal ? "met" : "missed"}`);
} finally {
  await host.stop();
  await session.close();
}
