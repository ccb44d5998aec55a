import type { Db } from "./database.ts";

/** Posts of the official channel, which every account reads. */
export class OfficialPosts {
  constructor(private readonly db: Db) {}

  add(text: string, now: number): string {
    return String(this.db.prepare("INSERT INTO official_posts (text, created_at) VALUES (?, ?)").run(text, now).lastInsertRowid);
  }

  /** The newest posts first. */
  latest(limit: number): { id: string; text: string; at: number }[] {
    const rows = this.db.prepare("SELECT id, text, created_at FROM official_posts ORDER BY id DESC LIMIT ?").all(limit) as { id: number; text: string; created_at: number }[];
    return rows.map((r) => ({ id: String(r.id), text: r.text, at: r.created_at }));
  }
}
