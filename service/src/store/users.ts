import type { Db } from "./database.ts";
import { newId } from "../security/tokens.ts";

export interface PublicUser {
  id: string;
  username: string;
  badges: string[];
}

export interface PersonaRow {
  id: string;
  name: string;
  target_id: string;
}

interface UserRow {
  id: string;
  kind: "account" | "persona";
  username: string | null;
  name: string;
}

/** Accounts and their anonymous profiles (personas), with the settings kept on them. */
export class Users {
  constructor(private readonly db: Db) {}

  /** A new account, or null when the username or the e-mail address is taken. */
  createAccount(username: string, email: string | null = null, now = Date.now()): string | null {
    const id = newId();
    const added = this.db.prepare("INSERT INTO users (id, kind, username, email, created_at) VALUES (?, 'account', ?, ?, ?) ON CONFLICT DO NOTHING").run(id, username, email, now);
    return added.changes === 1 ? id : null;
  }

  /** The account with this e-mail address (compared without case). */
  byEmail(email: string): string | undefined {
    return (this.db.prepare("SELECT id FROM users WHERE email = ? AND kind = 'account'").get(email) as { id: string } | undefined)?.id;
  }

  /** Renames an account; false when another account has the name (compared without case). */
  setUsername(accountId: string, username: string): boolean {
    return this.db.prepare("UPDATE OR IGNORE users SET username = ? WHERE id = ? AND kind = 'account'").run(username, accountId).changes === 1;
  }

  /** Gives an account a new e-mail address; false when another account has it (compared without case). */
  setEmail(accountId: string, email: string): boolean {
    return this.db.prepare("UPDATE OR IGNORE users SET email = ? WHERE id = ? AND kind = 'account'").run(email, accountId).changes === 1;
  }

  emailOf(accountId: string): string | null {
    return (this.db.prepare("SELECT email FROM users WHERE id = ?").get(accountId) as { email: string | null } | undefined)?.email ?? null;
  }

  createPersona(ownerId: string, targetId: string, now = Date.now()): string {
    const id = newId();
    const name = `Anonymous ${id.slice(0, 4)}`;
    this.db.prepare("INSERT INTO users (id, kind, name, owner_id, target_id, created_at) VALUES (?, 'persona', ?, ?, ?, ?)").run(id, name, ownerId, targetId, now);
    return id;
  }

  /** The account behind an identity: itself, or a persona's owner. */
  accountOf(id: string): string {
    const row = this.db.prepare("SELECT COALESCE(owner_id, id) AS account FROM users WHERE id = ?").get(id) as { account: string } | undefined;
    return row?.account ?? id;
  }

  personaTarget(id: string): string | null {
    const row = this.db.prepare("SELECT target_id FROM users WHERE id = ? AND kind = 'persona'").get(id) as { target_id: string } | undefined;
    return row?.target_id ?? null;
  }

  ownsPersona(accountId: string, personaId: string): boolean {
    return this.db.prepare("SELECT 1 FROM users WHERE id = ? AND kind = 'persona' AND owner_id = ?").get(personaId, accountId) !== undefined;
  }

  persona(id: string): PersonaRow | undefined {
    return this.db.prepare("SELECT id, name, target_id FROM users WHERE id = ? AND kind = 'persona'").get(id) as PersonaRow | undefined;
  }

  /** An account's personas, oldest first. */
  personasOf(accountId: string): string[] {
    return (this.db.prepare("SELECT id FROM users WHERE kind = 'persona' AND owner_id = ? ORDER BY created_at").all(accountId) as { id: string }[]).map((r) => r.id);
  }

  /** Whether the identity exists and was not deleted. */
  exists(id: string): boolean {
    return this.db.prepare("SELECT 1 FROM users WHERE id = ? AND deleted_at IS NULL").get(id) !== undefined;
  }

  isAccount(id: string): boolean {
    return this.db.prepare("SELECT 1 FROM users WHERE id = ? AND kind = 'account' AND deleted_at IS NULL").get(id) !== undefined;
  }

  /** How a person appears to others; a persona shows its generated name. A deleted one is gone. */
  public(id: string): PublicUser | undefined {
    const row = this.db.prepare("SELECT id, kind, username, name FROM users WHERE id = ? AND deleted_at IS NULL").get(id) as UserRow | undefined;
    return row && { id: row.id, username: row.kind === "account" ? (row.username ?? "") : row.name, badges: [] };
  }

  byUsername(username: string): PublicUser | undefined {
    const row = this.db.prepare("SELECT id FROM users WHERE username = ? AND kind = 'account'").get(username) as { id: string } | undefined;
    return row && this.public(row.id);
  }

  search(query: string, excludeId: string, limit: number): PublicUser[] {
    const escaped = query.replace(/[\\%_]/g, (c) => `\\${c}`);
    const rows = this.db
      .prepare("SELECT id FROM users WHERE kind = 'account' AND id <> ? AND username LIKE ? ESCAPE '\\' ORDER BY username LIMIT ?")
      .all(excludeId, `${escaped}%`, limit) as { id: string }[];
    return rows.flatMap((r) => this.public(r.id) ?? []);
  }

  /** The stored privacy choices (a JSON object of the ones made). */
  privacy(userId: string): Record<string, unknown> {
    const row = this.db.prepare("SELECT privacy FROM users WHERE id = ?").get(userId) as { privacy: string } | undefined;
    return JSON.parse(row?.privacy ?? "{}") as Record<string, unknown>;
  }

  setPrivacy(userId: string, privacy: Record<string, unknown>): void {
    this.db.prepare("UPDATE users SET privacy = ? WHERE id = ?").run(JSON.stringify(privacy), userId);
  }

  /** Months without activity after which the account is deleted. */
  inactiveDeleteMonths(accountId: string): number {
    return (this.db.prepare("SELECT inactive_delete_months FROM users WHERE id = ?").get(accountId) as { inactive_delete_months: number }).inactive_delete_months;
  }

  setInactiveDeleteMonths(accountId: string, months: number): void {
    this.db.prepare("UPDATE users SET inactive_delete_months = ? WHERE id = ?").run(months, accountId);
  }

  /** Days after which an unused session of the account ends. */
  sessionTtlDays(accountId: string): number {
    return (this.db.prepare("SELECT session_ttl_days FROM users WHERE id = ?").get(accountId) as { session_ttl_days: number }).session_ttl_days;
  }

  setSessionTtlDays(accountId: string, days: number): void {
    this.db.prepare("UPDATE users SET session_ttl_days = ? WHERE id = ?").run(days, accountId);
  }

  /** An account's own file limits; null where the service default applies. */
  fileLimits(accountId: string): { quotaBytes: number | null; maxFileBytes: number | null } {
    const row = this.db.prepare("SELECT quota_bytes, max_file_bytes FROM users WHERE id = ?").get(accountId) as { quota_bytes: number | null; max_file_bytes: number | null } | undefined;
    return { quotaBytes: row?.quota_bytes ?? null, maxFileBytes: row?.max_file_bytes ?? null };
  }

  setFileLimits(accountId: string, limits: { quotaBytes?: number | null; maxFileBytes?: number | null }): void {
    if (limits.quotaBytes !== undefined) this.db.prepare("UPDATE users SET quota_bytes = ? WHERE id = ?").run(limits.quotaBytes, accountId);
    if (limits.maxFileBytes !== undefined) this.db.prepare("UPDATE users SET max_file_bytes = ? WHERE id = ?").run(limits.maxFileBytes, accountId);
  }
}
