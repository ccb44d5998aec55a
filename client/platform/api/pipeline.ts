import type { HostFetch } from "../host/fetch";
import { TimeoutError } from "./errors";

const answerTimeoutMs = 60_000;

const nullBodyStatuses = new Set([101, 204, 205, 304]);

interface Snapshot {
  status: number;
  statusText: string;
  headers: Headers;
  url: string;
  bytes: ArrayBuffer | null;
}

async function snapshot(response: Response): Promise<Snapshot> {
  const bytes = nullBodyStatuses.has(response.status) || response.body === null ? null : await response.arrayBuffer();
  return { status: response.status, statusText: response.statusText, headers: response.headers, url: response.url, bytes };
}

function rebuild(shot: Snapshot): Response {
  const response = new Response(shot.bytes === null ? null : shot.bytes.slice(0), {
    status: shot.status,
    statusText: shot.statusText,
    headers: shot.headers,
  });
  Object.defineProperty(response, "url", { value: shot.url });
  return response;
}

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

/**
 * Aborts a request that has no complete answer (headers and body) after 60 s. File transfers are
 * exempt: they may legitimately run for much longer.
 */
export function withTimeout(send: HostFetch, timeoutMs = answerTimeoutMs): HostFetch {
  return async (input, init = {}) => {
    if (String(input).includes("/v1/files/")) return send(input, init);
    const own = new AbortController();
    const caller = init.signal ?? null;
    if (caller?.aborted) throw abortError();
    const passOn = () => own.abort();
    caller?.addEventListener("abort", passOn, { once: true });
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Racing the timer also covers a transport whose body does not stop when aborted.
    const expiry = new Promise<never>((_resolve, reject) => {
      timer = setTimeout(() => {
        own.abort();
        reject(new TimeoutError());
      }, timeoutMs);
    });
    try {
      const answer = (async () => snapshot(await send(input, { ...init, signal: own.signal })))();
      // When the timer wins, the answer's later failure has no one left to hear it.
      answer.catch(() => undefined);
      return rebuild(await Promise.race([answer, expiry]));
    } finally {
      clearTimeout(timer);
      caller?.removeEventListener("abort", passOn);
    }
  };
}

function waitWithSignal<T>(work: Promise<T>, signal: AbortSignal | null): Promise<T> {
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}

function coalescingKey(url: string, headers: Headers): string {
  const lines = [url];
  headers.forEach((value, name) => lines.push(`${name}:${value}`));
  return lines.join("\n");
}

/**
 * Identical GETs in flight share one request; every write empties all tables before and after it,
 * so a read that started before a write never answers a caller who asks after it.
 */
export class ReadCoalescer {
  private readonly tables = new Set<Map<string, Promise<Snapshot>>>();

  clearAll(): void {
    for (const table of this.tables) table.clear();
  }

  /** One table per client; all tables are cleared together. */
  layer(send: HostFetch): HostFetch {
    const table = new Map<string, Promise<Snapshot>>();
    this.tables.add(table);
    return async (input, init = {}) => {
      const url = String(input);
      if (url.includes("/chunks/") || url.includes("/items/")) return send(input, init);
      const method = (init.method ?? "GET").toUpperCase();
      if (method !== "GET") {
        this.clearAll();
        try {
          return await send(input, init);
        } finally {
          this.clearAll();
        }
      }
      const key = coalescingKey(url, new Headers(init.headers));
      let entry = table.get(key);
      if (!entry) {
        const shared = { ...init };
        delete shared.signal;
        const started = send(input, shared).then(snapshot);
        entry = started;
        table.set(key, started);
        const forget = () => {
          if (table.get(key) === started) table.delete(key);
        };
        started.then(forget, forget);
      }
      return rebuild(await waitWithSignal(entry, init.signal ?? null));
    };
  }
}
