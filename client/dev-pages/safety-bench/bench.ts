// A development page for the safety number benchmark inside the real host: the chat screens' own
// fingerprint and pair computation, beside the same 5,200 rounds as awaited WebCrypto digests.
// Driven over the DevTools protocol by tests/e2e/bench/safety-number.ts. Never part of a release build.
import { fingerprint, pairNumber } from "../../account/safety-number";
import { concatBytes, randomBytes, utf8 } from "../../platform/bytes";

interface Timing {
  medianMs: number;
  minMs: number;
  runs: number;
}

async function timed(runs: number, work: () => Promise<unknown>): Promise<Timing> {
  await work(); // the first run also instantiates the hasher
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    await work();
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return { medianMs: times[Math.floor(times.length / 2)]!, minMs: times[0]!, runs };
}

const me = "0b6d2c1e-5f0a-4c4e-9d2b-7a1f3e5c9b80";
const peer = "9a0e7c55-2b1d-4f83-a6e4-0c7d3b2f1e96";
const devices = (n: number) => Array.from({ length: n }, () => randomBytes(32));

/** The same rounds through WebCrypto, one awaited digest after another. */
async function webCryptoRounds(userId: string, keys: Uint8Array[]): Promise<void> {
  const joined = concatBytes(...keys);
  let state = concatBytes(new Uint8Array([0x00, 0x01]), joined, utf8(userId));
  for (let i = 0; i < 5200; i++) state = new Uint8Array(await crypto.subtle.digest("SHA-512", concatBytes(state, joined)));
}

async function run(runs: number) {
  const results: Record<string, Timing> = {};
  for (const n of [0, 1, 3, 10]) {
    const keys = devices(n);
    results[`fingerprint, ${n} devices`] = await timed(runs, () => fingerprint(me, keys));
  }
  const mine = devices(2);
  const theirs = devices(3);
  results["pair, 2 and 3 devices"] = await timed(runs, () => pairNumber({ userId: me, keys: mine }, { userId: peer, keys: theirs }));
  results["webcrypto rounds, 1 device"] = await timed(Math.max(3, Math.floor(runs / 10)), () => webCryptoRounds(me, devices(1)));
  return results;
}

(window as unknown as { safetyBench: unknown }).safetyBench = { run };
