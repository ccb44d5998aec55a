import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, SignedOut } from "./errors";
import { backoff, backoffDelayMs, isPermanent, retryUntilDone, wakeableSleep } from "./retry";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const failure = (status: number, retryAfter?: string) =>
  new ApiError(status, {}, new Headers(retryAfter ? { "Retry-After": retryAfter } : {}));

function settledAfter(promise: Promise<unknown>) {
  const state = { done: false };
  void promise.then(() => (state.done = true));
  return state;
}

describe("wakeableSleep", () => {
  it.each(["online", "focus", "cv-present"])("ends early on %s", async (type) => {
    const events = new EventTarget();
    const sleep = settledAfter(wakeableSleep(10_000, undefined, events));
    await vi.advanceTimersByTimeAsync(100);
    events.dispatchEvent(new Event(type));
    await vi.advanceTimersByTimeAsync(0);
    expect(sleep.done).toBe(true);
  });

  it("ends on abort and otherwise after its time", async () => {
    const controller = new AbortController();
    const aborted = settledAfter(wakeableSleep(10_000, controller.signal, new EventTarget()));
    const timed = settledAfter(wakeableSleep(10_000, undefined, new EventTarget()));
    controller.abort();
    await vi.advanceTimersByTimeAsync(9_999);
    expect([aborted.done, timed.done]).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(1);
    expect(timed.done).toBe(true);
  });
});

describe("backoff", () => {
  it.each([
    [0, 2_000],
    [1, 3_200],
    [2, 5_120],
    [3, 8_192],
    [4, 13_107.2],
    [5, 20_971.52],
    [6, 30_000],
    [20, 30_000],
  ])("attempt %i waits %d ms", (attempt, ms) => {
    expect(backoffDelayMs(attempt)).toBeCloseTo(ms, 5);
  });

  it("waits exactly Retry-After seconds and is not woken by focus", async () => {
    const events = new EventTarget();
    const wait = settledAfter(backoff(failure(429, "7"), 0, undefined, events));
    events.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(6_999);
    expect(wait.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(wait.done).toBe(true);
  });
});

describe("isPermanent", () => {
  it.each([
    [failure(400), true],
    [failure(404), true],
    [failure(499), true],
    [failure(429), false],
    [failure(503), false],
    [new TypeError("Failed to fetch"), false],
  ])("%s is permanent: %s", (error, permanent) => {
    expect(isPermanent(error)).toBe(permanent);
  });
});

describe("retryUntilDone", () => {
  it("stops after a 404 without waiting", async () => {
    const task = vi.fn().mockRejectedValue(failure(404));
    const seen: unknown[] = [];
    await retryUntilDone(task, new AbortController().signal, (e) => seen.push(e));
    expect(task).toHaveBeenCalledTimes(1);
    expect(seen).toHaveLength(1);
  });

  it("stops on SignedOut", async () => {
    const task = vi.fn().mockRejectedValue(new SignedOut("ended"));
    await retryUntilDone(task, new AbortController().signal);
    expect(task).toHaveBeenCalledTimes(1);
  });

  it("keeps going after 429 and 503 with the back-off waits until it succeeds", async () => {
    const task = vi.fn().mockRejectedValueOnce(failure(429)).mockRejectedValueOnce(failure(503)).mockResolvedValue("ok");
    const run = settledAfter(retryUntilDone(task, new AbortController().signal, undefined, new EventTarget()));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(task).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(3_200);
    expect(task).toHaveBeenCalledTimes(3);
    expect(run.done).toBe(true);
  });

  it("stops when aborted during a wait", async () => {
    const controller = new AbortController();
    const task = vi.fn().mockRejectedValue(failure(503));
    const run = settledAfter(retryUntilDone(task, controller.signal, undefined, new EventTarget()));
    await vi.advanceTimersByTimeAsync(100);
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(run.done).toBe(true);
    expect(task).toHaveBeenCalledTimes(1);
  });
});
