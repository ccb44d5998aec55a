import type { HostBridge } from "../host/bridge";
import type { HostFetch } from "../host/fetch";
import { ApiError } from "./errors";
import { ReadCoalescer, withTimeout } from "./pipeline";
import { buildUrl } from "./url";
import type { QueryValue } from "./url";

export type Method = "GET" | "PUT" | "POST" | "DELETE" | "PATCH" | "HEAD" | "OPTIONS";
export type ParseMode = "json" | "blob" | "stream";

export interface CallOptions {
  params?: Record<string, string | number>;
  query?: Record<string, QueryValue>;
  /** A JSON value; sent with Content-Type "application/json". */
  body?: unknown;
  /** Raw bytes (file chunks); sent as they are with Content-Type "application/octet-stream". */
  bytes?: Uint8Array<ArrayBuffer> | Blob;
  parse?: ParseMode;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

/** A settled call: the parsed data of a 2xx answer, or the parsed error body of any other. */
export type ApiAnswer<T> = { ok: true; data: T; response: Response } | { ok: false; error: unknown; response: Response };

function hasNoData(response: Response, method: Method): boolean {
  if (response.status === 204 || method === "HEAD") return true;
  const chunked = /chunked/i.test(response.headers.get("Transfer-Encoding") ?? "");
  return response.headers.get("Content-Length") === "0" && !chunked;
}

async function readData(response: Response, method: Method, parse: ParseMode): Promise<unknown> {
  if (hasNoData(response, method)) return undefined;
  if (parse === "blob") return response.blob();
  if (parse === "stream") return response.body;
  const text = await response.text();
  return text === "" ? undefined : (JSON.parse(text) as unknown);
}

async function readError(response: Response, method: Method): Promise<unknown> {
  if (hasNoData(response, method)) return undefined;
  const text = await response.text();
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

/** The typed client of the service's REST API; one per identity. */
export class ApiClient {
  private readonly send: HostFetch;

  constructor(
    private readonly bridge: HostBridge,
    coalescer: ReadCoalescer,
    private readonly persona: string | null = null,
  ) {
    this.send = coalescer.layer(withTimeout((input, init) => bridge.hostFetch(input, init)));
  }

  async request<T = unknown>(method: Method, path: string, options: CallOptions = {}): Promise<ApiAnswer<T>> {
    const url = buildUrl(this.bridge.apiOrigin(), path, options.params, options.query);
    const headers = new Headers({ Accept: "application/json" });
    if (options.body !== undefined) headers.set("Content-Type", "application/json");
    else if (options.bytes !== undefined) headers.set("Content-Type", "application/octet-stream");
    for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);
    const token = this.bridge.currentAccessToken();
    if (token) headers.set("Authorization", `Bearer ${token}`);
    if (this.persona !== null) headers.set("X-Persona", this.persona);

    const init: RequestInit = { method, headers, credentials: "omit", redirect: "follow" };
    if (options.body !== undefined) init.body = JSON.stringify(options.body);
    else if (options.bytes !== undefined) init.body = options.bytes;
    if (options.signal) init.signal = options.signal;
    const response = await this.send(url, init);
    if (response.ok) return { ok: true, data: (await readData(response, method, options.parse ?? "json")) as T, response };
    return { ok: false, error: await readError(response, method), response };
  }

  get<T = unknown>(path: string, options?: CallOptions) {
    return this.request<T>("GET", path, options);
  }
  put<T = unknown>(path: string, options?: CallOptions) {
    return this.request<T>("PUT", path, options);
  }
  post<T = unknown>(path: string, options?: CallOptions) {
    return this.request<T>("POST", path, options);
  }
  delete<T = unknown>(path: string, options?: CallOptions) {
    return this.request<T>("DELETE", path, options);
  }
  patch<T = unknown>(path: string, options?: CallOptions) {
    return this.request<T>("PATCH", path, options);
  }
  head<T = unknown>(path: string, options?: CallOptions) {
    return this.request<T>("HEAD", path, options);
  }
  options<T = unknown>(path: string, options?: CallOptions) {
    return this.request<T>("OPTIONS", path, options);
  }
}

/** The data of a successful call; an error answer becomes an `ApiError`. */
export async function unwrap<T>(call: Promise<ApiAnswer<T>>): Promise<T> {
  const answer = await call;
  if (answer.ok) return answer.data;
  throw new ApiError(answer.response.status, answer.error, answer.response.headers);
}
