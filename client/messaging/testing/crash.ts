import type { HostFetch } from "../../platform/host/fetch";

export type CrashMode = "before" | "after";

export interface CrashPoint {
  request: string;
  mode: CrashMode;
  body: unknown;
}

/**
 * A transport that stops the page for good at its n-th request (or the first of a named kind): the request either never leaves
 * ("before") or reaches the service but its answer never comes back ("after"). Nothing after that
 * point happens in the page, as if its process had ended.
 */
export class Crasher {
  point: CrashPoint | null = null;
  readonly crashed: Promise<void>;
  private signal!: () => void;
  private count = 0;
  private armed = false;

  constructor(
    private at: number | string,
    private readonly mode: CrashMode,
  ) {
    this.crashed = new Promise((resolve) => (this.signal = resolve));
  }

  /** Counts requests from now on. */
  arm(): void {
    this.armed = true;
  }

  /** No crash after all: the page goes on normally. */
  spare(): void {
    if (!this.point) this.at = Infinity;
  }

  /** The page stops now for a reason outside its transport (its storage stopped): no request leaves any more. */
  stop(): void {
    if (this.point) return;
    this.point = { request: "storage", mode: this.mode, body: undefined };
    this.signal();
  }

  wrap =
    (inner: HostFetch): HostFetch =>
    async (input, init) => {
      if (this.point) return new Promise<Response>(() => undefined);
      const request = `${init?.method ?? "GET"} ${new URL(String(input)).pathname}`;
      if (!this.armed) return inner(input, init);
      if (typeof this.at === "number" ? this.count++ < this.at : request !== this.at) return inner(input, init);
      // A refresh the service answered but the host never stored ends the session: the host's
      // token store, not the messaging engine, answers for that window.
      if (this.mode === "after" && request === "POST /v1/auth/refresh") return inner(input, init);
      const body = typeof init?.body === "string" ? (JSON.parse(init.body) as unknown) : undefined;
      this.point = { request, mode: this.mode, body };
      if (this.mode === "after") await inner(input, init).catch(() => undefined);
      this.signal();
      return new Promise<Response>(() => undefined);
    };
}
