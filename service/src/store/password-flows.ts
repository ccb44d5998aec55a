import type { Db } from "./database.ts";

export type PasswordFlowKind = "unlock" | "reauth" | "register";

/** OPAQUE exchanges in progress, and the password tries each account made lately. */
export class PasswordFlows {
  constructor(private readonly db: Db) {}

  add(idHash: string, sessionId: string, kind: PasswordFlowKind, state: string | null, expiresAt: number): void {
    this.db.prepare("INSERT INTO password_flows (id_hash, session_id, kind, state, expires_at) VALUES (?, ?, ?, ?, ?)").run(idHash, sessionId, kind, state, expiresAt);
  }

  /** Takes out the session's live exchange of that kind: each finishes once. */
  take(idHash: string, sessionId: string, kind: PasswordFlowKind, now: number): { state: string | null } | undefined {
    const row = this.db.prepare("DELETE FROM password_flows WHERE id_hash = ? RETURNING session_id, kind, state, expires_at").get(idHash) as
      | { session_id: string; kind: string; state: string | null; expires_at: number }
      | undefined;
    if (!row || row.session_id !== sessionId || row.kind !== kind || row.expires_at <= now) return undefined;
    return { state: row.state };
  }

  addTry(userId: string, now: number): void {
    this.db.prepare("INSERT INTO password_tries (user_id, at) VALUES (?, ?)").run(userId, now);
  }

  /** The account's tries since `since`, and when the oldest of them was. */
  triesSince(userId: string, since: number): { count: number; oldest: number | null } {
    return this.db.prepare("SELECT COUNT(*) AS count, MIN(at) AS oldest FROM password_tries WHERE user_id = ? AND at > ?").get(userId, since) as {
      count: number;
      oldest: number | null;
    };
  }

  clearTries(userId: string): void {
    this.db.prepare("DELETE FROM password_tries WHERE user_id = ?").run(userId);
  }

  dropExpired(now: number, triesBefore: number): void {
    this.db.prepare("DELETE FROM password_flows WHERE expires_at <= ?").run(now);
    this.db.prepare("DELETE FROM password_tries WHERE at <= ?").run(triesBefore);
  }
}
