import { fromBase64, toBase64 } from "../bytes";
import type { HostChannel } from "./channel";
import type { HeaderPairs } from "./protocol";

/** The fetch-compatible function that sends requests through the host's HTTP facility. */
export type HostFetch = (input: string | URL, init?: RequestInit) => Promise<Response>;

const nullBodyStatuses = new Set([101, 204, 205, 304]);

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

async function bodyBytes(init: RequestInit | undefined, method: string): Promise<string | null> {
  if (init?.body == null || method === "GET" || method === "HEAD") return null;
  const bytes = new Uint8Array(await new Response(init.body).arrayBuffer());
  return toBase64(bytes);
}

function headerPairs(init: RequestInit | undefined): HeaderPairs {
  const pairs: HeaderPairs = [];
  new Headers(init?.headers).forEach((value, name) => pairs.push([name, value]));
  return pairs;
}

export function createHostFetch(channel: HostChannel): HostFetch {
  return async (input, init) => {
    const signal = init?.signal ?? null;
    if (signal?.aborted) throw abortError();
    const method = (init?.method ?? "GET").toUpperCase();
    const request = { method, url: String(input), headers: headerPairs(init), body: await bodyBytes(init, method) };
    if (signal?.aborted) throw abortError();

    return new Promise<Response>((resolve, reject) => {
      let stream: ReadableStreamDefaultController<Uint8Array> | null = null;
      let settled = false;
      const onAbort = () => {
        cancel();
        fail(abortError());
      };
      const fail = (error: Error) => {
        signal?.removeEventListener("abort", onAbort);
        if (!settled) {
          settled = true;
          reject(error);
        } else if (stream) {
          stream.error(error);
          stream = null;
        }
      };
      const cancel = channel.fetch(request, {
        head(status, statusText, headers) {
          if (settled) return;
          settled = true;
          const body = nullBodyStatuses.has(status) || method === "HEAD"
            ? null
            : new ReadableStream<Uint8Array>({
                start: (controller) => {
                  stream = controller;
                },
                cancel: () => {
                  stream = null;
                  cancel();
                },
              });
          let response: Response;
          try {
            response = new Response(body, { status, statusText, headers });
          } catch {
            // A status outside 200-599 or an unusable header: no answer a caller could read.
            cancel();
            reject(new TypeError(`unusable answer (status ${status})`));
            return;
          }
          Object.defineProperty(response, "url", { value: request.url });
          resolve(response);
        },
        data(chunk) {
          stream?.enqueue(fromBase64(chunk));
        },
        done(error) {
          if (error === null) {
            signal?.removeEventListener("abort", onAbort);
            if (!settled) {
              settled = true;
              reject(new TypeError("Failed to fetch"));
            }
            stream?.close();
            stream = null;
          } else {
            fail(error === "aborted" ? abortError() : new TypeError(error));
          }
        },
      });
      signal?.addEventListener("abort", onAbort, { once: true });
    });
  };
}
