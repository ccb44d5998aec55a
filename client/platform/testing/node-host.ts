// The host's HTTP and WebSocket facilities for Node integration tests against the development
// service (which uses its own certificate authority).
import { request } from "node:https";
import { Readable } from "node:stream";
import WebSocket from "ws";
import type { HostFetch } from "../host/fetch";
import type { HostSocketConnect } from "../host/socket";

export function nodeHostFetch(ca: Buffer): HostFetch {
  return async (input, init = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name] = value));
    const body = init.body == null ? null : Buffer.from(await new Response(init.body).arrayBuffer());
    if (body) headers["content-length"] = String(body.length);
    return new Promise<Response>((resolve, reject) => {
      const outgoing = request(String(input), { method: init.method ?? "GET", headers, ca, signal: init.signal ?? undefined }, (incoming) => {
        const answerHeaders = new Headers();
        for (const [name, value] of Object.entries(incoming.headers)) {
          for (const one of Array.isArray(value) ? value : value === undefined ? [] : [value]) answerHeaders.append(name, one);
        }
        const status = incoming.statusCode ?? 0;
        const bodiless = status === 204 || status === 304;
        // An answer nobody reads keeps its socket, and with it the request body, alive.
        if (bodiless) incoming.resume();
        const stream = bodiless ? null : (Readable.toWeb(incoming) as ReadableStream<Uint8Array>);
        resolve(new Response(stream, { status, statusText: incoming.statusMessage ?? "", headers: answerHeaders }));
      });
      outgoing.on("error", (error) => reject(init.signal?.aborted ? new DOMException("aborted", "AbortError") : new TypeError(error.message)));
      outgoing.end(body ?? undefined);
    });
  };
}

export function nodeSocketConnect(ca: Buffer): HostSocketConnect {
  return (url, headers, onMessage) =>
    new Promise((resolve, reject) => {
      const socket = new WebSocket(url, { ca, headers: Object.fromEntries(headers) });
      let opened = false;
      socket.on("open", () => {
        opened = true;
        resolve({ send: (text) => socket.send(text), disconnect: () => socket.close() });
      });
      socket.on("message", (data) => onMessage({ type: "Text", data: String(data) }));
      socket.on("close", () => {
        if (opened) onMessage({ type: "Close" });
      });
      socket.on("error", (error) => {
        if (!opened) reject(error);
      });
      socket.on("unexpected-response", (_request, response) => reject(new Error(`socket refused: ${response.statusCode}`)));
    });
}
