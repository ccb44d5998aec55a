import type { HostFetch } from "../host/fetch";

export interface SeenRequest {
  method: string;
  url: string;
  path: string;
  headers: Headers;
  body: unknown;
  signal: AbortSignal | null;
}

export type Handler = (request: SeenRequest) => Response | Promise<Response>;

export function json(value: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json", ...headers } });
}

export function apiError(status: number, code: string, message = code, headers: Record<string, string> = {}): Response {
  return json({ error: { code, message } }, status, headers);
}

/** A transport that answers from a handler and records each request, for tests of the request pipeline. */
export function scriptedFetch(handler: Handler): HostFetch & { seen: SeenRequest[] } {
  const seen: SeenRequest[] = [];
  const transport = async (input: string | URL, init: RequestInit = {}) => {
    const url = String(input);
    const text = typeof init.body === "string" ? init.body : null;
    const request: SeenRequest = {
      method: (init.method ?? "GET").toUpperCase(),
      url,
      path: new URL(url).pathname,
      headers: new Headers(init.headers),
      body: text === null ? undefined : (JSON.parse(text) as unknown),
      signal: init.signal ?? null,
    };
    seen.push(request);
    return handler(request);
  };
  return Object.assign(transport, { seen });
}

/** A promise with its resolve at hand, for answers a test releases later. */
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Answers that never come unless the request is aborted. */
export function hanging(request: SeenRequest): Promise<Response> {
  return new Promise((_resolve, reject) => {
    request.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
  });
}
