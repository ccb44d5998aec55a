import type { Db } from "./database.ts";

export interface EmailChangeRow {
  new_email: string;
  current_code_hash: string;
  new_code_hash: string;
}

/** E-mail changes in progress, each waiting for the codes sent to both addresses. */
export class EmailChanges {
  constructor(private readonly db: Db) {}

  add(idHash: string, sessionId: string, newEmail: string, currentCodeHash: string, newCodeHash: string, tries: number, expiresAt: number): void {
    this.db
      .prepare("INSERT INTO email_changes (id_hash, session_id, new_email, current_code_hash, new_code_hash, tries_left, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)")
      .run(idHash, sessionId, newEmail, currentCodeHash, newCodeHash, tries, expiresAt);
  }

  /** The session's live change with this id. */
  live(idHash: string, sessionId: string, now: number): EmailChangeRow | undefined {
    return this.db.prepare("SELECT new_email, current_code_hash, new_code_hash FROM email_changes WHERE id_hash = ? AND session_id = ? AND expires_at > ?").get(idHash, sessionId, now) as
      | EmailChangeRow
      | undefined;
  }

  /** Counts a wrong pair of codes; answers the tries left. */
  spendTry(idHash: string): number {
    const row = this.db.prepare("UPDATE email_changes SET tries_left = tries_left - 1 WHERE id_hash = ? RETURNING tries_left").get(idHash) as { tries_left: number } | undefined;
    return Math.max(0, row?.tries_left ?? 0);
  }

  remove(idHash: string): void {
    this.db.prepare("DELETE FROM email_changes WHERE id_hash = ?").run(idHash);
  }

  dropExpired(now: number): void {
    this.db.prepare("DELETE FROM email_changes WHERE expires_at <= ?").run(now);
  }
}
