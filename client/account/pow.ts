// The proof of work in front of every sign-in start: SHA-256 over "challenge:purpose:nonce" until
// the hash starts with the asked number of zero bits. The search runs in batches of 4,096
// candidates inside the device core; between batches the page checks for an abort and yields, so
// it keeps drawing and answering input.
import { powSearch } from "@nalvek/core-loader";
import { unwrap } from "../platform/api/client";
import type { ApiClient } from "../platform/api/client";
import { isApiError } from "../platform/api/errors";
import { utf8 } from "../platform/bytes";

export type PowPurpose = "login" | "qr";

export interface PowSolution {
  challenge: string;
  /** Decimal digits, no sign, no leading zeros. */
  nonce: string;
}

/** The first nonce of [first, first + count) that qualifies, or null. */
export type PowSearch = (prefix: Uint8Array, difficulty: number, first: number, count: number) => number | null;

export interface PowSetting {
  client: Pick<ApiClient, "post">;
  /** Makes the device core ready; the search runs in it. */
  loadCore: () => Promise<void>;
  search?: PowSearch;
}

export const powBatch = 4096;

/** A macrotask through a message channel: unlike a timer, it is never clamped to 4 ms. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

function cancelled(): DOMException {
  return new DOMException("Cancelled", "AbortError");
}

/** The nonce for a challenge; with difficulty 0 the answer is "0" after a single hash. */
export async function solveChallenge(
  challenge: string,
  purpose: PowPurpose,
  difficulty: number,
  signal: AbortSignal | null,
  search: PowSearch = powSearch,
): Promise<string> {
  const prefix = utf8(`${challenge}:${purpose}:`);
  for (let first = 0; ; first += powBatch) {
    const nonce = search(prefix, difficulty, first, powBatch);
    if (nonce !== null) return String(nonce);
    await nextTask();
    if (signal?.aborted) throw cancelled();
  }
}

interface ChallengeAnswer {
  challenge?: string;
  difficulty?: number;
}

/** Asks the service for a challenge bound to the purpose and solves it. */
export async function proofOfWork(setting: PowSetting, purpose: PowPurpose, signal: AbortSignal | null): Promise<PowSolution> {
  const [answer] = await Promise.all([unwrap(setting.client.post<ChallengeAnswer>("/v1/pow/challenge", { body: { purpose } })), setting.loadCore()]);
  const challenge = typeof answer?.challenge === "string" ? answer.challenge : "";
  const difficulty = typeof answer?.difficulty === "number" ? answer.difficulty : 0;
  return { challenge, nonce: await solveChallenge(challenge, purpose, difficulty, signal, setting.search) };
}

/** Makes a call that needs a solved challenge; a "pow_invalid" refusal gets one more, fresh, try. */
export async function protectedCall<T>(
  setting: PowSetting,
  purpose: PowPurpose,
  signal: AbortSignal | null,
  call: (pow: PowSolution) => Promise<T>,
): Promise<T> {
  try {
    return await call(await proofOfWork(setting, purpose, signal));
  } catch (failure) {
    if (!isApiError(failure) || failure.code !== "pow_invalid") throw failure;
  }
  return call(await proofOfWork(setting, purpose, signal));
}
