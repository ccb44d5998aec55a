import type { Db } from "./database.ts";

/** A session's open request for the history key, with what the exchange has reached. */
export interface KeyRequestRow {
  session_id: string;
  public_key: Buffer;
  commitment: Buffer;
  answer: Buffer | null;
  answered_by: string | null;
  reveal: Buffer | null;
  reply: Buffer | null;
}

/**
 * Key requests of sessions without the history key, one per session, and the exchange that
 * answers each: the answer, the requester's revealed nonce and the sealed reply. All of it is
 * relayed as opaque bytes.
 */
export class KeyRequests {
  constructor(private readonly db: Db) {}

  /** Opens the session's request, replacing an earlier one with whatever it had reached. */
  open(sessionId: string, userId: string, publicKey: Buffer, commitment: Buffer, now: number): void {
    this.db
      .prepare(
        `INSERT INTO key_requests (session_id, user_id, public_key, commitment, created_at) VALUES (?, ?, ?, ?, ?)
         ON CONFLICT (session_id) DO UPDATE SET user_id = excluded.user_id, public_key = excluded.public_key, commitment = excluded.commitment,
           answer = NULL, answered_by = NULL, reveal = NULL, reply = NULL, created_at = excluded.created_at`,
      )
      .run(sessionId, userId, publicKey, commitment, now);
  }

  of(sessionId: string): KeyRequestRow | undefined {
    return this.db.prepare("SELECT session_id, public_key, commitment, answer, answered_by, reveal, reply FROM key_requests WHERE session_id = ?").get(sessionId) as
      | KeyRequestRow
      | undefined;
  }

  /** The open requests of an account's sessions. */
  ofAccount(userId: string): KeyRequestRow[] {
    return this.db.prepare("SELECT session_id, public_key, commitment, answer, answered_by, reveal, reply FROM key_requests WHERE user_id = ?").all(userId) as KeyRequestRow[];
  }

  /** Records the first answer; false when the request already had one. */
  answer(sessionId: string, answer: Buffer, answeredBy: string): boolean {
    return this.db.prepare("UPDATE key_requests SET answer = ?, answered_by = ? WHERE session_id = ? AND answer IS NULL").run(answer, answeredBy, sessionId).changes === 1;
  }

  reveal(sessionId: string, nonce: Buffer): void {
    this.db.prepare("UPDATE key_requests SET reveal = ? WHERE session_id = ?").run(nonce, sessionId);
  }

  /** Records the sealed reply; false when one was given already. */
  reply(sessionId: string, sealed: Buffer): boolean {
    return this.db.prepare("UPDATE key_requests SET reply = ? WHERE session_id = ? AND reply IS NULL").run(sealed, sessionId).changes === 1;
  }

  remove(sessionId: string): void {
    this.db.prepare("DELETE FROM key_requests WHERE session_id = ?").run(sessionId);
  }
}
