// Retries of one upload step: only failures that trying again can cure (the request never
// completed, or the service has too many uploads in flight), after 1, 2 and 4 seconds.
import { ApiError } from "../platform/api/errors";

const ATTEMPTS = 4;
const FIRST_WAIT_MS = 1_000;

export type Sleep = (ms: number) => Promise<void>;

const timerSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A fetch that did not complete rejects with a TypeError; an abort is a DOMException and final. */
function isRetryableTransferFailure(failure: unknown): boolean {
  if (failure instanceof ApiError) return failure.code === "uploads_busy";
  return failure instanceof TypeError;
}

export async function transferRetry<T>(step: () => Promise<T>, sleep: Sleep = timerSleep): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await step();
    } catch (failure) {
      if (attempt >= ATTEMPTS || !isRetryableTransferFailure(failure)) throw failure;
      await sleep(FIRST_WAIT_MS * 2 ** (attempt - 1));
    }
  }
}
