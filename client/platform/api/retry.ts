import { pageEvents } from "../events";
import { ApiError, SignedOut } from "./errors";

const wakeEvents = ["online", "focus", "cv-present"] as const;

function sleep(ms: number, signal?: AbortSignal, wakeOn: readonly string[] = [], events: EventTarget = pageEvents): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      for (const type of wakeOn) events.removeEventListener(type, done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener("abort", done, { once: true });
    for (const type of wakeOn) events.addEventListener(type, done);
  });
}

/** Sleeps, ending early when the page goes online, gains the focus, sees the user again, or the signal aborts. */
export function wakeableSleep(ms: number, signal?: AbortSignal, events: EventTarget = pageEvents): Promise<void> {
  return sleep(ms, signal, wakeEvents, events);
}

export function backoffDelayMs(attempt: number): number {
  return Math.min(30_000, 2_000 * 1.6 ** attempt);
}

/** Waits before the next attempt: exactly `Retry-After` when the service gave one, else a growing wakeable wait. */
export function backoff(failure: unknown, attempt: number, signal?: AbortSignal, events: EventTarget = pageEvents): Promise<void> {
  if (failure instanceof ApiError && failure.retryAfter !== undefined) return sleep(failure.retryAfter * 1000, signal);
  return wakeableSleep(backoffDelayMs(attempt), signal, events);
}

/** A failure that trying again will not cure: any 4xx answer except 429. */
export function isPermanent(failure: unknown): boolean {
  return failure instanceof ApiError && failure.status >= 400 && failure.status <= 499 && failure.status !== 429;
}

/** Runs the task until it succeeds, stopping on abort, permanent failures and sign-out. */
export async function retryUntilDone(
  task: () => Promise<unknown>,
  signal: AbortSignal,
  onFailure?: (failure: unknown) => void,
  events: EventTarget = pageEvents,
): Promise<void> {
  for (let attempt = 0; !signal.aborted; attempt++) {
    try {
      await task();
      return;
    } catch (failure) {
      if (signal.aborted) return;
      onFailure?.(failure);
      if (isPermanent(failure) || failure instanceof SignedOut) return;
      await backoff(failure, attempt, signal, events);
    }
  }
}
