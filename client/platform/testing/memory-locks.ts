import type { LockManagerLike } from "../locks";

/** Exclusive named locks in memory, granted in request order, with abortable waits (Node has no Web Locks). */
export class MemoryLocks implements LockManagerLike {
  private readonly tails = new Map<string, Promise<void>>();
  readonly granted: string[] = [];

  request<T>(name: string, options: { signal?: AbortSignal }, callback: () => Promise<T>): Promise<T> {
    const signal = options.signal;
    if (signal?.aborted) return Promise.reject(new DOMException("aborted", "AbortError"));
    const previous = this.tails.get(name) ?? Promise.resolve();
    let release!: () => void;
    const mine = new Promise<void>((resolve) => (release = resolve));
    const tail = previous.then(() => mine);
    this.tails.set(name, tail);
    void tail.then(() => {
      if (this.tails.get(name) === tail) this.tails.delete(name);
    });

    return new Promise<T>((resolve, reject) => {
      let waiting = true;
      const onAbort = () => {
        if (!waiting) return;
        waiting = false;
        reject(new DOMException("aborted", "AbortError"));
      };
      signal?.addEventListener("abort", onAbort, { once: true });
      void previous.then(async () => {
        signal?.removeEventListener("abort", onAbort);
        if (!waiting) {
          release();
          return;
        }
        waiting = false;
        this.granted.push(name);
        try {
          resolve(await callback());
        } catch (error) {
          reject(error);
        } finally {
          release();
        }
      });
    });
  }

  /** True while someone holds or waits for the lock. */
  busy(name: string): boolean {
    return this.tails.has(name);
  }
}
