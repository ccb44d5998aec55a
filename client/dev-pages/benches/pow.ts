// The proof-of-work benchmark, run on the benchmark page inside the real host: the sign-in page's own
// search (batches in the device core, a yield between them) on challenges as long as the
// service's. Driven over the DevTools protocol by tests/e2e/bench/pow.ts. Never part of a release build.
import { loadDeviceCore } from "@nalvek/core-loader";
import { solveChallenge } from "../../account/pow";
import { randomBytes, toBase64Url } from "../../platform/bytes";

interface Searched {
  /** Candidates hashed: every nonce up to and including the solution. */
  candidates: number;
  ms: number;
}

/** Solves fresh challenges at the difficulty until `seconds` have passed. */
async function run(difficulty: number, seconds: number): Promise<Searched> {
  await loadDeviceCore();
  const total = { candidates: 0, ms: 0 };
  while (total.ms < seconds * 1000) {
    const challenge = toBase64Url(randomBytes(32));
    const started = performance.now();
    const nonce = await solveChallenge(challenge, "login", difficulty, null);
    total.ms += performance.now() - started;
    total.candidates += Number(nonce) + 1;
  }
  return total;
}

export const bench = { run };
