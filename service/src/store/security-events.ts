import type { Db } from "./database.ts";
import { newId } from "../security/tokens.ts";

/** What happened to an account's sign-in protection; the client shows each kind in words. */
export type SecurityEventKind =
  | "new_login"
  | "login_denied"
  | "password_failed"
  | "password_changed"
  | "email_changed"
  | "username_changed"
  | "totp_enabled"
  | "totp_disabled"
  | "backup_codes_regenerated"
  | "session_terminated"
  | "recovery_key_changed";

export interface SecurityEvent {
  id: string;
  kind: SecurityEventKind;
  created_at: number;
}

/** The security notices of each account, kept for a limited time. */
export class SecurityEvents {
  constructor(private readonly db: Db) {}

  add(userId: string, kind: SecurityEventKind, now = Date.now()): void {
    this.db.prepare("INSERT INTO security_events (id, user_id, kind, created_at) VALUES (?, ?, ?, ?)").run(newId(), userId, kind, now);
  }

  /** The account's events since `since`, newest first. */
  since(userId: string, since: number, limit: number): SecurityEvent[] {
    return this.db
      .prepare("SELECT id, kind, created_at FROM security_events WHERE user_id = ? AND created_at > ? ORDER BY created_at DESC, rowid DESC LIMIT ?")
      .all(userId, since, limit) as SecurityEvent[];
  }

  dropBefore(before: number): void {
    this.db.prepare("DELETE FROM security_events WHERE created_at <= ?").run(before);
  }
}
