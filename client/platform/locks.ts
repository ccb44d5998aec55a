/** The part of the Web Locks API the client uses (exclusive locks, optionally abortable waits). */
export interface LockManagerLike {
  request<T>(name: string, options: { signal?: AbortSignal }, callback: () => Promise<T>): Promise<T>;
}

export function pageLocks(): LockManagerLike | null {
  const locks = typeof navigator !== "undefined" ? (navigator as Navigator & { locks?: LockManagerLike }).locks : undefined;
  return locks ?? null;
}

/** Runs the work under the named lock, or directly where no lock facility exists. */
export function withLock<T>(locks: LockManagerLike | null, name: string, work: () => Promise<T>): Promise<T> {
  return locks ? locks.request(name, {}, work) : work();
}

/**
 * Runs the work under the named lock, waiting at most `waitMs` for it; when the wait runs out
 * (or there is no lock facility) the work runs without the lock.
 */
export async function withLockWaitingAtMost<T>(
  locks: LockManagerLike | null,
  name: string,
  waitMs: number,
  work: () => Promise<T>,
): Promise<T> {
  if (!locks) return work();
  const giveUp = new AbortController();
  const timer = setTimeout(() => giveUp.abort(), waitMs);
  let started = false;
  try {
    return await locks.request(name, { signal: giveUp.signal }, () => {
      started = true;
      clearTimeout(timer);
      return work();
    });
  } catch (error) {
    if (started) throw error;
    return work();
  } finally {
    clearTimeout(timer);
  }
}
