import type { Db } from "./database.ts";

/** Reauthentication by e-mail in progress, and the reauth tokens handed out; both by hash. */
export class Reauth {
  constructor(private readonly db: Db) {}

  addFlow(idHash: string, sessionId: string, expiresAt: number): void {
    this.db.prepare("INSERT INTO reauth_flows (id_hash, session_id, expires_at) VALUES (?, ?, ?)").run(idHash, sessionId, expiresAt);
  }

  isLiveFlow(idHash: string, sessionId: string, now: number): boolean {
    return this.db.prepare("SELECT 1 FROM reauth_flows WHERE id_hash = ? AND session_id = ? AND expires_at > ?").get(idHash, sessionId, now) !== undefined;
  }

  /** Ends a flow with its code. */
  removeFlow(idHash: string): void {
    this.db.prepare("DELETE FROM reauth_flows WHERE id_hash = ?").run(idHash);
    this.db.prepare("DELETE FROM codes WHERE flow_hash = ?").run(idHash);
  }

  addToken(hash: string, sessionId: string, expiresAt: number): void {
    this.db.prepare("INSERT INTO reauth_tokens (hash, session_id, expires_at) VALUES (?, ?, ?)").run(hash, sessionId, expiresAt);
  }

  /** Spends a token: true when it was the session's and still fresh. A token is gone once presented. */
  takeToken(hash: string, sessionId: string, now: number): boolean {
    const row = this.db.prepare("DELETE FROM reauth_tokens WHERE hash = ? RETURNING session_id, expires_at").get(hash) as { session_id: string; expires_at: number } | undefined;
    return row !== undefined && row.session_id === sessionId && row.expires_at > now;
  }

  dropExpired(now: number): void {
    this.db.prepare("DELETE FROM reauth_flows WHERE expires_at <= ?").run(now);
    this.db.prepare("DELETE FROM reauth_tokens WHERE expires_at <= ?").run(now);
  }
}
