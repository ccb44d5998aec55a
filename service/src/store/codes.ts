import type { Db } from "./database.ts";

export type CodeChannel = "email" | "app";

export interface CodeRow {
  channel: CodeChannel;
  code_hash: string;
  tries_left: number;
}

/** The newest one-time code of each flow, by hash only. */
export class Codes {
  constructor(private readonly db: Db) {}

  /** Replaces the flow's code: only the newest one works. */
  put(flowHash: string, channel: CodeChannel, codeHash: string, tries: number, expiresAt: number): void {
    this.db
      .prepare("INSERT OR REPLACE INTO codes (flow_hash, channel, code_hash, tries_left, expires_at) VALUES (?, ?, ?, ?, ?)")
      .run(flowHash, channel, codeHash, tries, expiresAt);
  }

  live(flowHash: string, now: number): CodeRow | undefined {
    return this.db.prepare("SELECT channel, code_hash, tries_left FROM codes WHERE flow_hash = ? AND expires_at > ?").get(flowHash, now) as CodeRow | undefined;
  }

  /** Counts a wrong try; answers the tries left. */
  spendTry(flowHash: string): number {
    const row = this.db.prepare("UPDATE codes SET tries_left = tries_left - 1 WHERE flow_hash = ? RETURNING tries_left").get(flowHash) as { tries_left: number } | undefined;
    return Math.max(0, row?.tries_left ?? 0);
  }

  remove(flowHash: string): void {
    this.db.prepare("DELETE FROM codes WHERE flow_hash = ?").run(flowHash);
  }

  dropExpired(now: number): void {
    this.db.prepare("DELETE FROM codes WHERE expires_at <= ?").run(now);
  }
}
