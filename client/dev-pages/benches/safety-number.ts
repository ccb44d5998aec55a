// The safety number benchmark, run on the benchmark page inside the real host: the chat screens' own
// fingerprint and pair computation, beside the same 5,200 rounds as awaited WebCrypto digests.
// Driven over the DevTools protocol by tests/e2e/bench/safety-number.ts. Never part of a release build.
import { fingerprint, pairNumber } from "../../account/safety-number";
import { concatBytes, randomBytes, utf8 } from "../../platform/bytes";
import { type Timing, timed } from "./timed";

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

export const bench = { run };
