import type { SessionStore } from "../store/sessions.ts";
import type { Users } from "../store/users.ts";
import type { Devices } from "../store/devices.ts";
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

const ACTIVITY_GRANULARITY_MS = 60_000;

export class Sessions {
  constructor(
    readonly records: SessionStore,
    private readonly users: Users,
    private readonly devices: Devices,
    private readonly accessTokenSeconds: () => number,
    /** Told after a session has ended, however it ended, so that its sockets close. */
    private readonly ended: (sessionId: string) => void,
  ) {}

  open(userId: string, descriptor: SessionDescriptor, now = Date.now()): SessionTokens {
    const sessionId = newId();
    const refreshToken = newToken();
    return this.records.atomically(() => {
      this.records.insert({ id: sessionId, userId, ...descriptor, refreshHash: tokenHash(refreshToken) }, now);
      return { sessionId, accessToken: this.issueAccess(sessionId, now), refreshToken };
    });
  }

  /**
   * Swaps a refresh token for a new pair. The token before the newest pair stays good until that
   * pair is first used, since an answer lost on the way leaves its holder with the old token.
   * Once the pair was used, or for any token swapped earlier, presenting it again ends the
   * session: only a stolen copy can still be presented after the rightful holder moved on.
   */
  refresh(refreshToken: string, now = Date.now()): SessionTokens {
    const hash = tokenHash(refreshToken);
    let replayed: string | undefined;
    const outcome = this.records.atomically((): SessionTokens | "ended" | "unknown" => {
      const current = this.records.byRefreshHash(hash);
      if (current) {
        if (current.ended_at !== null) return "ended";
        this.records.retirePrevious(current.id);
        return this.swap(current.id, hash, now);
      }
      const lost = this.records.byPreviousRefreshHash(hash);
      if (lost) {
        if (lost.ended_at !== null) return "ended";
        this.records.voidNewest(lost.id);
        return this.swap(lost.id, hash, now);
      }
      replayed = this.records.spentBy(hash);
      if (!replayed) return "unknown";
      this.records.markEnded(replayed, now);
      return "ended";
    });
    if (replayed) this.ended(replayed);
    if (outcome === "ended") throw unauthorized("session_ended", "This session has ended.");
    if (outcome === "unknown") throw unauthorized("signed_out", "Signed out.");
    return outcome;
  }

  /** A new pair whose refresh token replaces the one hashed `previousHash`, which stays good until the pair is used. */
  private swap(sessionId: string, previousHash: string, now: number): SessionTokens {
    const refreshToken = newToken();
    const accessToken = this.issueAccess(sessionId, now);
    this.records.setPair(sessionId, tokenHash(refreshToken), previousHash, tokenHash(accessToken), now);
    return { sessionId, accessToken, refreshToken };
  }

  /** Resolves the bearer token and the persona header of a request. */
  authenticate(authorization: string | undefined, persona: string | undefined, now = Date.now()): Caller {
    const m = /^Bearer ([A-Za-z0-9_-]{16,128})$/.exec(authorization ?? "");
    if (!m) throw unauthorized("unauthorized", "Sign in first.");
    const hash = tokenHash(m[1]!);
    const row = this.records.byAccessHash(hash);
    if (!row) throw unauthorized("unauthorized", "Sign in first.");
    if (row.ended_at !== null) throw unauthorized("session_ended", "This session has ended.");
    if (row.expires_at <= now) throw unauthorized("token_expired", "The access token has expired.");
    // the newest pair reached its holder
    if (row.awaiting_use === 1 && row.fresh_access_hash === hash) this.records.atomically(() => this.records.retirePrevious(row.id));
    if (now - row.last_active > ACTIVITY_GRANULARITY_MS) {
      this.records.touch(row.id, now);
    }
    let userId = row.user_id;
    let personaId: string | null = null;
    if (persona !== undefined && persona !== "") {
      if (!this.users.ownsPersona(row.user_id, persona)) throw forbidden("unknown_persona", "This anonymous profile is not yours.");
      userId = persona;
      personaId = persona;
    }
    const device = this.devices.of(row.id, userId);
    return { sessionId: row.id, accountId: row.user_id, userId, personaId, deviceId: device?.id ?? null, confirmed: row.confirmed === 1 };
  }

  /** Ends a session: its tokens stop working and its devices leave every chat. */
  end(sessionId: string, now = Date.now()): void {
    this.records.markEnded(sessionId, now);
    this.ended(sessionId);
  }

  /** Confirms a live session; false when there is none. */
  confirm(sessionId: string): boolean {
    return this.records.confirm(sessionId);
  }

  /** Makes every access token of a session stale at once (for expiry tests). */
  expireAccess(sessionId: string): void {
    this.records.expireAccess(sessionId);
  }

  private issueAccess(sessionId: string, now: number): string {
    const token = newToken();
    this.records.addAccessToken(sessionId, tokenHash(token), now + this.accessTokenSeconds() * 1000, now);
    return token;
  }
}
