import type { HeaderPairs, HostFetchRequest, HostObject, HostSocketMessage } from "./protocol";

/** A host command rejected; the message is the host's own text. */
export class HostCommandError extends Error {
  override name = "HostCommandError";
}

export interface FetchListener {
  head(status: number, statusText: string, headers: HeaderPairs): void;
  data(chunk: string): void;
  done(error: string | null): void;
}

type Pending = { resolve(value: unknown): void; reject(error: Error): void };

/**
 * Where a page load's ids start: a random point, so the page after a reload does not reuse ids
 * the one before may have left open in the host. Far below 2^53, so ids stay exact integers.
 */
function firstId(): number {
  return 1 + Math.floor(Math.random() * 2 ** 48);
}

/**
 * Routes the host object's signals to the request that an id belongs to. Commands, fetches and
 * sockets share one id space, because `reply` answers both commands and socket connects.
 */
export class HostChannel {
  private nextId = firstId();
  private readonly replies = new Map<number, Pending>();
  private readonly fetches = new Map<number, FetchListener>();
  private readonly sockets = new Map<number, (message: HostSocketMessage) => void>();
  private readonly eventListeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(private readonly host: HostObject) {
    host.reply.connect((id, ok, value) => {
      const pending = this.replies.get(id);
      if (!pending) return;
      this.replies.delete(id);
      if (ok) pending.resolve(value ?? null);
      else pending.reject(new HostCommandError(typeof value === "string" ? value : String(value)));
    });
    host.fetchHead.connect((id, status, statusText, headers) => this.fetches.get(id)?.head(status, statusText, headers));
    host.fetchData.connect((id, chunk) => this.fetches.get(id)?.data(chunk));
    host.fetchDone.connect((id, error) => {
      const listener = this.fetches.get(id);
      this.fetches.delete(id);
      listener?.done(error);
    });
    host.wsMessage.connect((id, message) => {
      const listener = this.sockets.get(id);
      if (message.type === "Close") this.sockets.delete(id);
      listener?.(message);
    });
    host.hostEvent.connect((name, payload) => {
      for (const listener of this.eventListeners.get(name) ?? []) listener(payload);
    });
  }

  command(name: string, args: unknown = null, headers: Record<string, string> = {}): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.replies.set(id, { resolve, reject });
      this.host.call(id, name, args, headers);
    });
  }

  /** Starts a request; answers a cancel function. */
  fetch(request: HostFetchRequest, listener: FetchListener): () => void {
    const id = this.nextId++;
    this.fetches.set(id, listener);
    this.host.fetch(id, request);
    return () => {
      if (this.fetches.has(id)) this.host.fetchCancel(id);
    };
  }

  /** Opens a socket; resolves with its id once open. Messages go to the listener from the start. */
  async socketConnect(url: string, headers: HeaderPairs, listener: (message: HostSocketMessage) => void): Promise<number> {
    const id = this.nextId++;
    this.sockets.set(id, listener);
    try {
      await new Promise((resolve, reject) => {
        this.replies.set(id, { resolve, reject });
        this.host.wsConnect(id, url, headers);
      });
    } catch (error) {
      this.sockets.delete(id);
      throw error;
    }
    return id;
  }

  socketSend(id: number, text: string): void {
    this.host.wsSend(id, text);
  }

  socketDisconnect(id: number): void {
    this.host.wsDisconnect(id);
  }

  onEvent(name: string, listener: (payload: unknown) => void): () => void {
    let set = this.eventListeners.get(name);
    if (!set) this.eventListeners.set(name, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }
}
