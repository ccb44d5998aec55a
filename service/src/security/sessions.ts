import type { Db } from "../store/database.ts";
import { forbidden, unauthorized } from "../http/errors.ts";
import { newId, newToken, tokenHash } from "./tokens.ts";

/** The signed-in party of a request: a session of an account, acting as the account or one of its personas. */
export interface Caller {
  sessionId: string;
  accountId: string;
  /** The acting identity: the account's id, or the persona's id under X-Persona. */
  userId: string;
  personaId: string | null;
  /** The device this session registered for the acting identity, if any. */
  deviceId: string | null;
  confirmed: boolean;
}

export interface SessionTokens {
  sessionId: string;
  accessToken: string;
  refreshToken: string;
}

export interface SessionDescriptor {
  deviceName: string;
  platform: string;
  appVersion: string;
  confirmed: boolean;
}

interface SessionRow {
  id: string;
  user_id: string;
  confirmed: number;
  ended_at: number | null;
}

const ACTIVITY_GRANULARITY_MS = 60_000;

export class Sessions {
  constructor(
    private readonly db: Db,
    private readonly accessTokenSeconds: () => number,
    /** Told after a session has ended, however it ended, so that its sockets close. */
    private readonly ended: (sessionId: string) => void,
  ) {}

  open(userId: string, descriptor: SessionDescriptor, now = Date.now()): SessionTokens {
    const sessionId = newId();
    const refreshToken = newToken();
    this.db
      .prepare(
        `INSERT INTO sessions (id, user_id, confirmed, device_name, platform, app_version, refresh_hash, created_at, last_active)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      )
      .run(sessionId, userId, descriptor.confirmed ? 1 : 0, descriptor.deviceName, descriptor.platform, descriptor.appVersion, tokenHash(refreshToken), now, now);
    return { sessionId, accessToken: this.issueAccess(sessionId, now), refreshToken };
  }

  /**
   * Swaps a refresh token for a new pair. A token that was already swapped ends its session:
   * only a stolen copy can still be presented once the rightful holder has moved on.
   */
  refresh(refreshToken: string, now = Date.now()): SessionTokens {
    const hash = tokenHash(refreshToken);
    let replayed: string | undefined;
    const outcome = this.db.transaction((): SessionTokens | "ended" | "unknown" => {
      const current = this.db.prepare("SELECT id, user_id, confirmed, ended_at FROM sessions WHERE refresh_hash = ?").get(hash) as SessionRow | undefined;
      if (current) {
        if (current.ended_at !== null) return "ended";
        const next = newToken();
        this.db.prepare("INSERT INTO spent_refresh_tokens (hash, session_id) VALUES (?, ?)").run(hash, current.id);
        this.db.prepare("UPDATE sessions SET refresh_hash = ?, last_active = ? WHERE id = ?").run(tokenHash(next), now, current.id);
        return { sessionId: current.id, accessToken: this.issueAccess(current.id, now), refreshToken: next };
      }
      const spent = this.db.prepare("SELECT session_id FROM spent_refresh_tokens WHERE hash = ?").get(hash) as { session_id: string } | undefined;
      if (!spent) return "unknown";
      this.markEnded(spent.session_id, now);
      replayed = spent.session_id;
      return "ended";
    })();
    if (replayed) this.ended(replayed);
    if (outcome === "ended") throw unauthorized("session_ended", "This session has ended.");
    if (outcome === "unknown") throw unauthorized("signed_out", "Signed out.");
    return outcome;
  }

  /** Resolves the bearer token and the persona header of a request. */
  authenticate(authorization: string | undefined, persona: string | undefined, now = Date.now()): Caller {
    const m = /^Bearer ([A-Za-z0-9_-]{16,128})$/.exec(authorization ?? "");
    if (!m) throw unauthorized("unauthorized", "Sign in first.");
    const row = this.db
      .prepare(
        `SELECT s.id, s.user_id, s.confirmed, s.ended_at, s.last_active, a.expires_at
         FROM access_tokens a JOIN sessions s ON s.id = a.session_id WHERE a.hash = ?`,
      )
      .get(tokenHash(m[1]!)) as (SessionRow & { last_active: number; expires_at: number }) | undefined;
    if (!row) throw unauthorized("unauthorized", "Sign in first.");
    if (row.ended_at !== null) throw unauthorized("session_ended", "This session has ended.");
    if (row.expires_at <= now) throw unauthorized("token_expired", "The access token has expired.");
    if (now - row.last_active > ACTIVITY_GRANULARITY_MS) {
      this.db.prepare("UPDATE sessions SET last_active = ? WHERE id = ?").run(now, row.id);
    }
    let userId = row.user_id;
    let personaId: string | null = null;
    if (persona !== undefined && persona !== "") {
      const owned = this.db.prepare("SELECT id FROM users WHERE id = ? AND kind = 'persona' AND owner_id = ?").get(persona, row.user_id);
      if (!owned) throw forbidden("unknown_persona", "This anonymous profile is not yours.");
      userId = persona;
      personaId = persona;
    }
    const device = this.db.prepare("SELECT id FROM devices WHERE session_id = ? AND user_id = ?").get(row.id, userId) as { id: string } | undefined;
    return { sessionId: row.id, accountId: row.user_id, userId, personaId, deviceId: device?.id ?? null, confirmed: row.confirmed === 1 };
  }

  /** Ends a session: its tokens stop working and its devices leave every chat. */
  end(sessionId: string, now = Date.now()): void {
    this.db.transaction(() => this.markEnded(sessionId, now))();
    this.ended(sessionId);
  }

  /** Makes every access token of a session stale at once (for expiry tests). */
  expireAccess(sessionId: string): void {
    this.db.prepare("UPDATE access_tokens SET expires_at = 0 WHERE session_id = ?").run(sessionId);
  }

  private markEnded(sessionId: string, now: number): void {
    this.db.prepare("UPDATE sessions SET ended_at = COALESCE(ended_at, ?) WHERE id = ?").run(now, sessionId);
    this.db.prepare("DELETE FROM access_tokens WHERE session_id = ?").run(sessionId);
    this.db.prepare("DELETE FROM devices WHERE session_id = ?").run(sessionId);
  }

  private issueAccess(sessionId: string, now: number): string {
    const token = newToken();
    this.db.prepare("DELETE FROM access_tokens WHERE session_id = ? AND expires_at <= ?").run(sessionId, now);
    this.db.prepare("INSERT INTO access_tokens (hash, session_id, expires_at) VALUES (?, ?, ?)").run(tokenHash(token), sessionId, now + this.accessTokenSeconds() * 1000);
    return token;
  }
}
