import type { HeaderPairs, HostFetchRequest, HostObject, HostSignal, HostSocketMessage } from "../host/protocol";

class Signal<Args extends unknown[]> implements HostSignal<Args> {
  private readonly listeners: ((...args: Args) => void)[] = [];
  connect(listener: (...args: Args) => void): void {
    this.listeners.push(listener);
  }
  emit(...args: Args): void {
    for (const listener of this.listeners) listener(...args);
  }
}

/** A host object whose answers a test scripts; it records every call the page makes. */
export class ScriptedHost implements HostObject {
  readonly calls: { id: number; command: string; args: unknown; headers: Record<string, string> }[] = [];
  readonly fetches: { id: number; request: HostFetchRequest }[] = [];
  readonly cancelled: number[] = [];
  readonly sockets: { id: number; url: string; headers: HeaderPairs }[] = [];
  readonly sent: { id: number; text: string }[] = [];
  readonly disconnected: number[] = [];
  reply = new Signal<[number, boolean, unknown]>();
  fetchHead = new Signal<[number, number, string, HeaderPairs]>();
  fetchData = new Signal<[number, string]>();
  fetchDone = new Signal<[number, string | null]>();
  wsMessage = new Signal<[number, HostSocketMessage]>();
  hostEvent = new Signal<[string, unknown]>();

  /** Answers commands synchronously when set; otherwise the test replies itself. */
  answer: ((command: string, args: unknown, headers: Record<string, string>) => { ok: boolean; value: unknown }) | null = null;

  call(id: number, command: string, args: unknown, headers: Record<string, string>): void {
    this.calls.push({ id, command, args, headers });
    const answer = this.answer?.(command, args, headers);
    if (answer) queueMicrotask(() => this.reply.emit(id, answer.ok, answer.value));
  }
  fetch(id: number, request: HostFetchRequest): void {
    this.fetches.push({ id, request });
  }
  fetchCancel(id: number): void {
    this.cancelled.push(id);
    this.fetchDone.emit(id, "aborted");
  }
  wsConnect(id: number, url: string, headers: HeaderPairs): void {
    this.sockets.push({ id, url, headers });
  }
  wsSend(id: number, text: string): void {
    this.sent.push({ id, text });
  }
  wsDisconnect(id: number): void {
    this.disconnected.push(id);
    this.wsMessage.emit(id, { type: "Close" });
  }
}
