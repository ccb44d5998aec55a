import type { Db } from "./database.ts";

export interface AuthenticatorRow {
  secret: string;
  /** The time step of the newest code accepted, so that no code works twice. */
  last_counter: number;
}

/** Authenticator apps (TOTP) turned on for accounts, their set-ups in progress and backup codes by hash. */
export class Authenticators {
  constructor(private readonly db: Db) {}

  of(userId: string): AuthenticatorRow | undefined {
    return this.db.prepare("SELECT secret, last_counter FROM authenticators WHERE user_id = ?").get(userId) as AuthenticatorRow | undefined;
  }

  /** Turns the authenticator on with a fresh set of backup codes. */
  enable(userId: string, secret: string, counter: number, backupHashes: string[]): void {
    this.db.prepare("INSERT INTO authenticators (user_id, secret, last_counter) VALUES (?, ?, ?)").run(userId, secret, counter);
    this.replaceBackupCodes(userId, backupHashes);
  }

  /** Turns the authenticator off; its backup codes go with it. */
  disable(userId: string): void {
    this.db.prepare("DELETE FROM authenticators WHERE user_id = ?").run(userId);
    this.db.prepare("DELETE FROM backup_codes WHERE user_id = ?").run(userId);
  }

  /** Replaces the backup codes with a fresh set. */
  replaceBackupCodes(userId: string, backupHashes: string[]): void {
    this.db.prepare("DELETE FROM backup_codes WHERE user_id = ?").run(userId);
    const add = this.db.prepare("INSERT INTO backup_codes (user_id, hash) VALUES (?, ?)");
    for (const hash of backupHashes) add.run(userId, hash);
  }

  /** Whether the account has this backup code, without spending it. */
  hasBackupCode(userId: string, hash: string): boolean {
    return this.db.prepare("SELECT 1 FROM backup_codes WHERE user_id = ? AND hash = ?").get(userId, hash) !== undefined;
  }

  useCounter(userId: string, counter: number): void {
    this.db.prepare("UPDATE authenticators SET last_counter = ? WHERE user_id = ?").run(counter, userId);
  }

  backupCodesLeft(userId: string): number {
    return (this.db.prepare("SELECT COUNT(*) AS n FROM backup_codes WHERE user_id = ?").get(userId) as { n: number }).n;
  }

  /** Spends a backup code; false when the account has no such code. */
  takeBackupCode(userId: string, hash: string): boolean {
    return this.db.prepare("DELETE FROM backup_codes WHERE user_id = ? AND hash = ?").run(userId, hash).changes === 1;
  }

  addSetup(idHash: string, userId: string, secret: string, tries: number, expiresAt: number): void {
    this.db.prepare("INSERT INTO authenticator_setups (id_hash, user_id, secret, tries_left, expires_at) VALUES (?, ?, ?, ?, ?)").run(idHash, userId, secret, tries, expiresAt);
  }

  setup(idHash: string, userId: string, now: number): { secret: string } | undefined {
    return this.db.prepare("SELECT secret FROM authenticator_setups WHERE id_hash = ? AND user_id = ? AND expires_at > ?").get(idHash, userId, now) as { secret: string } | undefined;
  }

  /** Counts a wrong code for a set-up; answers the tries left. */
  spendSetupTry(idHash: string): number {
    const row = this.db.prepare("UPDATE authenticator_setups SET tries_left = tries_left - 1 WHERE id_hash = ? RETURNING tries_left").get(idHash) as { tries_left: number } | undefined;
    return Math.max(0, row?.tries_left ?? 0);
  }

  removeSetup(idHash: string): void {
    this.db.prepare("DELETE FROM authenticator_setups WHERE id_hash = ?").run(idHash);
  }

  dropExpired(now: number): void {
    this.db.prepare("DELETE FROM authenticator_setups WHERE expires_at <= ?").run(now);
  }
}
