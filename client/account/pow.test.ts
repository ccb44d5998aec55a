import { createHash } from "node:crypto";
import { powSearch } from "@nalvek/core-loader";
import { beforeAll, describe, expect, test } from "vitest";
import { ApiClient } from "../platform/api/client";
import { ApiError } from "../platform/api/errors";
import { ReadCoalescer } from "../platform/api/pipeline";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { loadNodeCore } from "../platform/testing/node-core";
import { apiError, json, scriptedFetch } from "../platform/testing/scripted-fetch";
import type { Handler } from "../platform/testing/scripted-fetch";
import { powBatch, protectedCall, solveChallenge } from "./pow";
import type { PowSearch } from "./pow";

beforeAll(loadNodeCore);

function leadingZeroBits(digest: Uint8Array): number {
  let bits = 0;
  for (const byte of digest) {
    if (byte !== 0) return bits + Math.clz32(byte) - 24;
    bits += 8;
  }
  return bits;
}

/** The search in node:crypto, counting every hash it makes. */
function countingSearch(): PowSearch & { hashes: number } {
  const search = (prefix: Uint8Array, difficulty: number, first: number, count: number) => {
    for (let nonce = first; nonce < first + count; nonce++) {
      search.hashes++;
      const digest = createHash("sha256").update(prefix).update(String(nonce)).digest();
      if (leadingZeroBits(digest) >= difficulty) return nonce;
    }
    return null;
  };
  search.hashes = 0;
  return search;
}

const challenge = "c2lnbi1pbi1jaGFsbGVuZ2UtZm9yLXRoZS10ZXN0cy0x";

describe("solving a challenge", () => {
  test("difficulty 0 gives the nonce 0 after a single hash", async () => {
    const search = countingSearch();
    expect(await solveChallenge(challenge, "login", 0, null, search)).toBe("0");
    expect(search.hashes).toBe(1);
  });

  test.each([1, 8, 14])("the module's search finds node:crypto's first nonce at difficulty %i, across batches", async (difficulty) => {
    const reference = countingSearch();
    const expected = await solveChallenge(challenge, "qr", difficulty, null, reference);
    expect(await solveChallenge(challenge, "qr", difficulty, null)).toBe(expected);
    const digest = createHash("sha256").update(`${challenge}:qr:${expected}`).digest();
    expect(leadingZeroBits(digest)).toBeGreaterThanOrEqual(difficulty);
  });

  test("the nonce is plain decimal and the purpose is part of the hash", async () => {
    const login = await solveChallenge(challenge, "login", 12, null);
    const qr = await solveChallenge(challenge, "qr", 12, null);
    expect(login).toMatch(/^(0|[1-9][0-9]*)$/);
    expect(login).not.toBe(qr);
  });

  test("an abort ends the search between batches with AbortError 'Cancelled', and batches are 4,096 long", async () => {
    const abort = new AbortController();
    const batches: number[] = [];
    const search: PowSearch = (prefix, difficulty, first, count) => {
      batches.push(first, count);
      if (batches.length === 6) abort.abort();
      return powSearch(prefix, difficulty, first, count);
    };
    const failure = await solveChallenge(challenge, "login", 60, abort.signal, search).catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "AbortError", message: "Cancelled" });
    expect(batches).toEqual([0, powBatch, powBatch, powBatch, 2 * powBatch, powBatch]);
  });

  test("the page's timers run while a search goes on", async () => {
    const abort = new AbortController();
    let ticks = 0;
    const timer = setInterval(() => {
      if (++ticks === 5) abort.abort();
    }, 5);
    const failure = await solveChallenge(challenge, "login", 60, abort.signal).catch((e: unknown) => e);
    clearInterval(timer);
    expect(failure).toMatchObject({ name: "AbortError" });
    expect(ticks).toBe(5);
  });
});

describe("a protected call", () => {
  function setting(handler: Handler) {
    const transport = scriptedFetch(handler);
    const client = new ApiClient(new BridgeDouble({ fetch: transport }), new ReadCoalescer());
    return { transport, setting: { client, loadCore: loadNodeCore } };
  }
  let issued = 0;
  const challengeAnswer = () => json({ challenge: `challenge-${++issued}`, difficulty: 4 });

  test("asks for a challenge with its purpose and sends the solution with the call", async () => {
    const { transport, setting: s } = setting(challengeAnswer);
    const sent = await protectedCall(s, "qr", null, async (pow) => pow);
    expect(transport.seen.map((r) => [r.method, r.path, r.body])).toEqual([["POST", "/v1/pow/challenge", { purpose: "qr" }]]);
    const digest = createHash("sha256").update(`${sent.challenge}:qr:${sent.nonce}`).digest();
    expect(leadingZeroBits(digest)).toBeGreaterThanOrEqual(4);
  });

  test("a 'pow_invalid' refusal is answered with one fresh challenge; a second refusal is passed on", async () => {
    const { transport, setting: s } = setting(challengeAnswer);
    const tries: string[] = [];
    const call = async (pow: { challenge: string }) => {
      tries.push(pow.challenge);
      throw new ApiError(400, { error: { code: "pow_invalid", message: "Try again." } });
    };
    await expect(protectedCall(s, "login", null, call)).rejects.toMatchObject({ code: "pow_invalid" });
    expect(tries).toHaveLength(2);
    expect(new Set(tries).size).toBe(2);
    expect(transport.seen.filter((r) => r.path === "/v1/pow/challenge")).toHaveLength(2);
  });

  test("other failures are not retried; an absent challenge and difficulty count as empty and 0", async () => {
    const { setting: s } = setting(() => json({}));
    const seen: unknown[] = [];
    const failure = await protectedCall(s, "login", null, async (pow) => {
      seen.push(pow);
      throw new Error("boom");
    }).catch((e: unknown) => e);
    expect(failure).toMatchObject({ message: "boom" });
    expect(seen).toEqual([{ challenge: "", nonce: "0" }]);
  });

  test("a refused challenge request fails the call before it is made", async () => {
    const { setting: s } = setting(() => apiError(429, "too_many", "Slow down.", { "Retry-After": "61" }));
    await expect(protectedCall(s, "login", null, async () => "made")).rejects.toMatchObject({ status: 429, retryAfter: 61 });
  });
});
