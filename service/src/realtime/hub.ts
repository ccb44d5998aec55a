import type { WebSocket } from "ws";
import type { Devices } from "../store/devices.ts";
import type { InboxItem } from "../store/inbox.ts";

export interface Socket {
  ws: WebSocket;
  sessionId: string;
  accountId: string;
}

const NUDGE = { type: "official" };

/** The open realtime sockets, by session; sends never wait for a client. */
export class Hub {
  private readonly bySession = new Map<string, Set<Socket>>();

  constructor(private readonly devices: Devices) {}

  add(socket: Socket): void {
    let set = this.bySession.get(socket.sessionId);
    if (!set) this.bySession.set(socket.sessionId, (set = new Set()));
    set.add(socket);
  }

  count(sessionId: string): number {
    return this.bySession.get(sessionId)?.size ?? 0;
  }

  remove(socket: Socket): void {
    const set = this.bySession.get(socket.sessionId);
    set?.delete(socket);
    if (set?.size === 0) this.bySession.delete(socket.sessionId);
  }

  /** Announces new inbox items to the sessions whose devices they are for. */
  pushInbox(items: InboxItem[]): void {
    for (const item of items) {
      const sessionId = this.devices.sessionOf(item.device);
      if (sessionId) this.sendToSession(sessionId, { type: "inbox", item, prev: item.seq - 1 });
    }
  }

  sendToSession(sessionId: string, frame: unknown, except?: Socket): void {
    const text = JSON.stringify(frame);
    for (const s of this.bySession.get(sessionId) ?? []) {
      if (s !== except && s.ws.readyState === s.ws.OPEN) s.ws.send(text);
    }
  }

  sendToAccount(accountId: string, frame: unknown): void {
    for (const [sessionId, set] of this.bySession) {
      if ([...set].some((s) => s.accountId === accountId)) this.sendToSession(sessionId, frame);
    }
  }

  /**
   * Tells the clients of an account, or of one session, to look at their logins again: a client
   * reads its sessions and approvals after every "official" frame.
   */
  nudge(target: { accountId: string } | { sessionId: string }): void {
    if ("sessionId" in target) this.sendToSession(target.sessionId, NUDGE);
    else this.sendToAccount(target.accountId, NUDGE);
  }

  sendToAll(frame: unknown): void {
    for (const sessionId of this.bySession.keys()) this.sendToSession(sessionId, frame);
  }

  /** Drops sockets: of one session, of one account, or all of them. */
  close(filter: { sessionId?: string; accountId?: string } = {}): number {
    let closed = 0;
    for (const set of [...this.bySession.values()]) {
      for (const s of [...set]) {
        if (filter.sessionId && s.sessionId !== filter.sessionId) continue;
        if (filter.accountId && s.accountId !== filter.accountId) continue;
        s.ws.terminate();
        this.remove(s);
        closed++;
      }
    }
    return closed;
  }

  isOnline(accountId: string): boolean {
    for (const set of this.bySession.values()) for (const s of set) if (s.accountId === accountId) return true;
    return false;
  }
}
