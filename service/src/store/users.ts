import type { Db } from "./database.ts";
import { newId } from "../security/tokens.ts";
import { conflict, notFound } from "../http/errors.ts";

export interface PublicUser {
  id: string;
  username: string;
  badges: string[];
}

export type Relationship = "connected" | "request_sent" | "request_received" | "none";

interface UserRow {
  id: string;
  kind: "account" | "persona";
  username: string | null;
  name: string;
}

export class Users {
  constructor(private readonly db: Db) {}

  createAccount(username: string, now = Date.now()): string {
    const id = newId();
    try {
      this.db.prepare("INSERT INTO users (id, kind, username, created_at) VALUES (?, 'account', ?, ?)").run(id, username, now);
    } catch (e) {
      if (e instanceof Error && /UNIQUE/.test(e.message)) throw conflict("username_taken", "This username is taken.");
      throw e;
    }
    return id;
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

  exists(id: string): boolean {
    return this.db.prepare("SELECT 1 FROM users WHERE id = ?").get(id) !== undefined;
  }

  isAccount(id: string): boolean {
    return this.db.prepare("SELECT 1 FROM users WHERE id = ? AND kind = 'account'").get(id) !== undefined;
  }

  /** How a person appears to others; a persona shows its generated name. */
  public(id: string): PublicUser {
    const row = this.db.prepare("SELECT id, kind, username, name FROM users WHERE id = ?").get(id) as UserRow | undefined;
    if (!row) throw notFound("user_not_found", "No such user.");
    return { id: row.id, username: row.kind === "account" ? (row.username ?? "") : row.name, badges: [] };
  }

  byUsername(username: string): PublicUser {
    const row = this.db.prepare("SELECT id FROM users WHERE username = ? AND kind = 'account'").get(username) as { id: string } | undefined;
    if (!row) throw notFound("user_not_found", "No one has this username.");
    return this.public(row.id);
  }

  search(query: string, excludeId: string, limit: number): PublicUser[] {
    const escaped = query.replace(/[\\%_]/g, (c) => `\\${c}`);
    const rows = this.db
      .prepare("SELECT id FROM users WHERE kind = 'account' AND id <> ? AND username LIKE ? ESCAPE '\\' ORDER BY username LIMIT ?")
      .all(excludeId, `${escaped}%`, limit) as { id: string }[];
    return rows.map((r) => this.public(r.id));
  }

  connected(a: string, b: string): boolean {
    return this.db.prepare("SELECT 1 FROM connections WHERE user_id = ? AND other_id = ?").get(a, b) !== undefined;
  }

  connect(a: string, b: string): void {
    const add = this.db.prepare("INSERT OR IGNORE INTO connections (user_id, other_id) VALUES (?, ?)");
    add.run(a, b);
    add.run(b, a);
    this.db.prepare("UPDATE contact_requests SET status = 'accepted' WHERE status = 'pending' AND ((from_user = ? AND to_user = ?) OR (from_user = ? AND to_user = ?))").run(a, b, b, a);
  }

  relationship(me: string, other: string): Relationship {
    if (this.connected(me, other)) return "connected";
    const pending = this.db.prepare("SELECT 1 FROM contact_requests WHERE status = 'pending' AND from_user = ? AND to_user = ?");
    if (pending.get(me, other)) return "request_sent";
    if (pending.get(other, me)) return "request_received";
    return "none";
  }

  /** Asks `to` to connect with `from` unless they are connected or a request is already open. */
  requestContact(from: string, to: string, now = Date.now()): void {
    if (this.relationship(from, to) !== "none") return;
    this.db.prepare("INSERT INTO contact_requests (id, from_user, to_user, status, created_at) VALUES (?, ?, ?, 'pending', ?)").run(newId(), from, to, now);
  }
}
