import type { Db } from "./database.ts";

export interface PasswordFile {
  record: string;
  seal: Buffer;
}

/** The sealed copies of each account's history key, and the OPAQUE record of its password. */
export class HistorySeals {
  constructor(private readonly db: Db) {}

  private row(userId: string): { recovery: Buffer | null; password: Buffer | null; password_record: string | null } | undefined {
    return this.db.prepare("SELECT recovery, password, password_record FROM history_seals WHERE user_id = ?").get(userId) as
      | { recovery: Buffer | null; password: Buffer | null; password_record: string | null }
      | undefined;
  }

  recovery(userId: string): Buffer | null {
    return this.row(userId)?.recovery ?? null;
  }

  password(userId: string): PasswordFile | null {
    const row = this.row(userId);
    return row?.password && row.password_record ? { record: row.password_record, seal: row.password } : null;
  }

  setRecovery(userId: string, seal: Buffer): void {
    this.db.prepare("INSERT INTO history_seals (user_id, recovery) VALUES (?, ?) ON CONFLICT (user_id) DO UPDATE SET recovery = excluded.recovery").run(userId, seal);
  }

  setPassword(userId: string, file: PasswordFile): void {
    this.db
      .prepare(
        `INSERT INTO history_seals (user_id, password, password_record) VALUES (?, ?, ?)
         ON CONFLICT (user_id) DO UPDATE SET password = excluded.password, password_record = excluded.password_record`,
      )
      .run(userId, file.seal, file.record);
  }
}
