import type { Db } from "./database.ts";
import { newId } from "../security/tokens.ts";

export type Relationship = "connected" | "request_sent" | "request_received" | "none";

export interface RequestRow {
  id: string;
  from_user: string;
  to_user: string;
  created_at: number;
}

/** Connections between people and the contact requests that lead to them. */
export class Contacts {
  constructor(private readonly db: Db) {}

  connected(a: string, b: string): boolean {
    return this.db.prepare("SELECT 1 FROM connections WHERE user_id = ? AND other_id = ?").get(a, b) !== undefined;
  }

  /** Connects two people; an open request between them counts as accepted. */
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

  /** Asks `to` to connect with `from` unless they are connected, a request is open, or `to` declined one before. */
  request(from: string, to: string, now = Date.now()): void {
    if (this.relationship(from, to) !== "none" || this.declined(from, to)) return;
    this.db.prepare("INSERT INTO contact_requests (id, from_user, to_user, status, created_at) VALUES (?, ?, ?, 'pending', ?)").run(newId(), from, to, now);
  }

  /** Whether `to` declined a request of `from`'s. */
  declined(from: string, to: string): boolean {
    return this.db.prepare("SELECT 1 FROM contact_requests WHERE status = 'declined' AND from_user = ? AND to_user = ?").get(from, to) !== undefined;
  }

  /** An open request addressed to `to`. */
  pendingTo(id: string, to: string): RequestRow | undefined {
    return this.db.prepare("SELECT id, from_user, to_user, created_at FROM contact_requests WHERE id = ? AND to_user = ? AND status = 'pending'").get(id, to) as RequestRow | undefined;
  }

  incoming(userId: string): RequestRow[] {
    return this.db.prepare("SELECT id, from_user, to_user, created_at FROM contact_requests WHERE to_user = ? AND status = 'pending' ORDER BY created_at").all(userId) as RequestRow[];
  }

  outgoing(userId: string): RequestRow[] {
    return this.db.prepare("SELECT id, from_user, to_user, created_at FROM contact_requests WHERE from_user = ? AND status = 'pending' ORDER BY created_at").all(userId) as RequestRow[];
  }

  decline(id: string): void {
    this.db.prepare("UPDATE contact_requests SET status = 'declined' WHERE id = ?").run(id);
  }
}
