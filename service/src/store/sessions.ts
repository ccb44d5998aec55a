import type { Db } from "./database.ts";

export interface SessionRow {
  id: string;
  user_id: string;
  confirmed: number;
  ended_at: number | null;
}

export interface AccessRow extends SessionRow {
  last_active: number;
  expires_at: number;
  fresh_access_hash: string | null;
  /** 1 while the refresh token before the newest pair is still honoured. */
  awaiting_use: number;
}

/** A session as its account's session list shows it. */
export interface SessionListing {
  id: string;
  confirmed: number;
  device_name: string;
  platform: string;
  app_version: string;
  created_at: number;
  last_active: number;
}

export interface NewSession {
  id: string;
  userId: string;
  confirmed: boolean;
  deviceName: string;
  platform: string;
  appVersion: string;
  refreshHash: string;
}

/** Sessions, their access tokens and the refresh tokens already swapped; tokens only as hashes. */
export class SessionStore {
  constructor(private readonly db: Db) {}

  /** Runs `work` as one transaction. */
  atomically<T>(work: () => T): T {
    return this.db.transaction(work)();
  }

  insert(s: NewSession, now: number): void {
    this.db
      .prepare(
        `INSERT INTO sessions (id, user_id, confirmed, device_name, platform, app_version, refresh_hash, created_at, last_active)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      )
      .run(s.id, s.userId, s.confirmed ? 1 : 0, s.deviceName, s.platform, s.appVersion, s.refreshHash, now, now);
  }

  byRefreshHash(hash: string): SessionRow | undefined {
    return this.db.prepare("SELECT id, user_id, confirmed, ended_at FROM sessions WHERE refresh_hash = ?").get(hash) as SessionRow | undefined;
  }

  /** The session whose refresh token before the last swap this is, while that swap's pair is unused. */
  byPreviousRefreshHash(hash: string): SessionRow | undefined {
    return this.db.prepare("SELECT id, user_id, confirmed, ended_at FROM sessions WHERE prev_refresh_hash = ?").get(hash) as SessionRow | undefined;
  }

  /** The session a refresh token belonged to before it was spent. */
  spentBy(hash: string): string | undefined {
    return (this.db.prepare("SELECT session_id FROM spent_refresh_tokens WHERE hash = ?").get(hash) as { session_id: string } | undefined)?.session_id;
  }

  /** Makes `refreshHash` the session's refresh token, `previousHash` (or none) the one still honoured, `freshAccessHash` the new pair's access token. */
  setPair(sessionId: string, refreshHash: string, previousHash: string | null, freshAccessHash: string, now: number): void {
    this.db
      .prepare("UPDATE sessions SET refresh_hash = ?, prev_refresh_hash = ?, fresh_access_hash = ?, last_active = ? WHERE id = ?")
      .run(refreshHash, previousHash, freshAccessHash, now, sessionId);
  }

  /** The newest pair was used: the refresh token before it is spent for good. */
  retirePrevious(sessionId: string): void {
    this.db.prepare("INSERT INTO spent_refresh_tokens (hash, session_id) SELECT prev_refresh_hash, id FROM sessions WHERE id = ? AND prev_refresh_hash IS NOT NULL").run(sessionId);
    this.db.prepare("UPDATE sessions SET prev_refresh_hash = NULL, fresh_access_hash = NULL WHERE id = ?").run(sessionId);
  }

  /** The newest pair never reached its holder: its refresh token is spent and its access token goes. */
  voidNewest(sessionId: string): void {
    this.db.prepare("INSERT INTO spent_refresh_tokens (hash, session_id) SELECT refresh_hash, id FROM sessions WHERE id = ? AND refresh_hash IS NOT NULL").run(sessionId);
    this.db.prepare("DELETE FROM access_tokens WHERE hash = (SELECT fresh_access_hash FROM sessions WHERE id = ?)").run(sessionId);
  }

  byAccessHash(hash: string): AccessRow | undefined {
    return this.db
      .prepare(
        `SELECT s.id, s.user_id, s.confirmed, s.ended_at, s.last_active, s.fresh_access_hash, s.prev_refresh_hash IS NOT NULL AS awaiting_use, a.expires_at
         FROM access_tokens a JOIN sessions s ON s.id = a.session_id WHERE a.hash = ?`,
      )
      .get(hash) as AccessRow | undefined;
  }

  touch(sessionId: string, now: number): void {
    this.db.prepare("UPDATE sessions SET last_active = ? WHERE id = ?").run(now, sessionId);
  }

  /** Adds an access token, dropping the session's stale ones. */
  addAccessToken(sessionId: string, hash: string, expiresAt: number, now: number): void {
    this.db.prepare("DELETE FROM access_tokens WHERE session_id = ? AND expires_at <= ?").run(sessionId, now);
    this.db.prepare("INSERT INTO access_tokens (hash, session_id, expires_at) VALUES (?, ?, ?)").run(hash, sessionId, expiresAt);
  }

  expireAccess(sessionId: string): void {
    this.db.prepare("UPDATE access_tokens SET expires_at = 0 WHERE session_id = ?").run(sessionId);
  }

  /** Ends a session: its access tokens and key request go, and its devices with their packages, inboxes and chat places. */
  markEnded(sessionId: string, now: number): void {
    this.atomically(() => {
      this.db.prepare("UPDATE sessions SET ended_at = COALESCE(ended_at, ?) WHERE id = ?").run(now, sessionId);
      this.db.prepare("DELETE FROM access_tokens WHERE session_id = ?").run(sessionId);
      this.db.prepare("DELETE FROM key_requests WHERE session_id = ?").run(sessionId);
      this.db.prepare("DELETE FROM devices WHERE session_id = ?").run(sessionId);
    });
  }

  liveOf(accountId: string): SessionListing[] {
    return this.db
      .prepare("SELECT id, confirmed, device_name, platform, app_version, created_at, last_active FROM sessions WHERE user_id = ? AND ended_at IS NULL ORDER BY created_at")
      .all(accountId) as SessionListing[];
  }

  /** Live sessions unused for longer than their account allows, at most `limit`. */
  unused(now: number, limit: number): { id: string; user_id: string }[] {
    return this.db
      .prepare(
        `SELECT s.id, s.user_id FROM sessions s JOIN users u ON u.id = s.user_id
         WHERE s.ended_at IS NULL AND s.last_active < ? - u.session_ttl_days * 86400000 LIMIT ?`,
      )
      .all(now, limit) as { id: string; user_id: string }[];
  }

  confirm(sessionId: string): boolean {
    return this.db.prepare("UPDATE sessions SET confirmed = 1 WHERE id = ? AND ended_at IS NULL").run(sessionId).changes === 1;
  }

  /** Whether the account has a live confirmed session, other than `exceptId` when given. */
  anyConfirmed(accountId: string, exceptId = ""): boolean {
    return this.db.prepare("SELECT 1 FROM sessions WHERE user_id = ? AND id <> ? AND confirmed = 1 AND ended_at IS NULL").get(accountId, exceptId) !== undefined;
  }

  isConfirmed(sessionId: string): boolean {
    return this.db.prepare("SELECT 1 FROM sessions WHERE id = ? AND confirmed = 1 AND ended_at IS NULL").get(sessionId) !== undefined;
  }

  isLive(sessionId: string, accountId: string): boolean {
    return this.db.prepare("SELECT 1 FROM sessions WHERE id = ? AND user_id = ? AND ended_at IS NULL").get(sessionId, accountId) !== undefined;
  }

  /** The latest activity of any session of an account, or null before the first. */
  lastActive(accountId: string): number | null {
    return (this.db.prepare("SELECT MAX(last_active) AS at FROM sessions WHERE user_id = ?").get(accountId) as { at: number | null }).at;
  }
}
