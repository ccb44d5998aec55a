import type { Db } from "./database.ts";

/** Posts of the official channel: public ones every account reads, and ones for a single account. */
export class OfficialPosts {
  constructor(private readonly db: Db) {}

  add(text: string, now: number, recipientId: string | null = null): string {
    return String(this.db.prepare("INSERT INTO official_posts (text, recipient_id, created_at) VALUES (?, ?, ?)").run(text, recipientId, now).lastInsertRowid);
  }

  /** The newest posts an account sees first: the public ones and its own. */
  latest(accountId: string, limit: number): { id: string; text: string; at: number }[] {
    const rows = this.db
      .prepare("SELECT id, text, created_at FROM official_posts WHERE recipient_id IS NULL OR recipient_id = ? ORDER BY id DESC LIMIT ?")
      .all(accountId, limit) as { id: number; text: string; created_at: number }[];
    return rows.map((r) => ({ id: String(r.id), text: r.text, at: r.created_at }));
  }
}
