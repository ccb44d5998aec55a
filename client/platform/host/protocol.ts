// The object the host publishes on the web channel, as the page sees it.

export type HeaderPairs = [string, string][];

export interface HostFetchRequest {
  method: string;
  url: string;
  headers: HeaderPairs;
  /** Base64 of the body bytes, or null for no body. */
  body: string | null;
}

export type HostSocketMessage = { type: "Text"; data: string } | { type: "Close" };

export interface HostSignal<Args extends unknown[]> {
  connect(listener: (...args: Args) => void): void;
}

export interface HostObject {
  call(id: number, command: string, args: unknown, headers: Record<string, string>): void;
  fetch(id: number, request: HostFetchRequest): void;
  fetchCancel(id: number): void;
  wsConnect(id: number, url: string, headers: HeaderPairs): void;
  wsSend(id: number, text: string): void;
  wsDisconnect(id: number): void;
  reply: HostSignal<[id: number, ok: boolean, value: unknown]>;
  fetchHead: HostSignal<[id: number, status: number, statusText: string, headers: HeaderPairs]>;
  fetchData: HostSignal<[id: number, chunk: string]>;
  fetchDone: HostSignal<[id: number, error: string | null]>;
  wsMessage: HostSignal<[id: number, message: HostSocketMessage]>;
  hostEvent: HostSignal<[name: string, payload: unknown]>;
}
