import type { HostBridge } from "../host/bridge";
import type { LockManagerLike } from "../locks";
import { withLockWaitingAtMost } from "../locks";
import { ApiClient, unwrap } from "./client";
import { ApiError, SignedOut, isApiError } from "./errors";
import { ReadCoalescer } from "./pipeline";

const refreshLockName = "cv-session-refresh";
const refreshLockWaitMs = 5_000;
const refreshRetryDelayMs = 1_500;
export const signedInKey = "nalvek.signed-in";
export const lastSignOutKey = "nalvek.last-signout";

export interface Me {
  id: string;
  username: string;
}

interface RefreshAnswer {
  accessToken?: string;
  refreshToken?: string;
}

export interface SessionSetting {
  bridge: HostBridge;
  locks: LockManagerLike | null;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  /** Wipes the local vault and cache (sign-out ends with nothing of the user on the device). */
  wipeLocal: () => Promise<void>;
}

const endingCodes = new Set(["session_ended", "signed_out"]);

function endsSession(error: unknown): error is ApiError {
  return isApiError(error, 401) && endingCodes.has(error.code);
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The signed-in session: clients, token refresh on 401, sign-out. */
export class Session {
  private generation = 0;
  private refreshing: Promise<void> | null = null;
  private signingOut: Promise<void> | null = null;
  private readonly coalescer = new ReadCoalescer();
  private main: ApiClient | null = null;
  private readonly personaClients = new Map<string, ApiClient>();

  constructor(private readonly setting: SessionSetting) {}

  /** The account's client, or the client of an anonymous profile (which adds X-Persona). */
  apiClient(persona?: string | null): ApiClient {
    if (persona === undefined || persona === null) return (this.main ??= new ApiClient(this.setting.bridge, this.coalescer));
    let client = this.personaClients.get(persona);
    if (!client) this.personaClients.set(persona, (client = new ApiClient(this.setting.bridge, this.coalescer, persona)));
    return client;
  }

  clearReadCache(): void {
    this.coalescer.clearAll();
  }

  /** Runs one unwrapped call, refreshing the session on 401 at most twice. */
  async withSession<T>(call: () => Promise<T>): Promise<T> {
    const seen = this.generation;
    try {
      return await call();
    } catch (error) {
      if (!isApiError(error, 401)) throw error;
    }
    await this.refresh(seen);
    try {
      return await call();
    } catch (error) {
      if (!isApiError(error, 401)) throw error;
    }
    await this.refresh(this.generation);
    return call();
  }

  fetchMe(): Promise<Me> {
    return this.withSession(() => unwrap(this.apiClient().get<Me>("/v1/accounts/me")));
  }

  markSignedIn(): void {
    this.setting.storage?.setItem(signedInKey, "1");
  }

  signOut(reason = "user"): Promise<void> {
    this.signingOut ??= this.runSignOut(reason).finally(() => {
      this.signingOut = null;
    });
    return this.signingOut;
  }

  private refresh(seenGeneration: number): Promise<void> {
    if (this.generation !== seenGeneration) return Promise.resolve();
    this.refreshing ??= this.runRefresh().finally(() => {
      this.refreshing = null;
    });
    return this.refreshing;
  }

  private async runRefresh(): Promise<void> {
    try {
      try {
        await this.refreshOnce();
      } catch (error) {
        if (!endsSession(error)) throw error;
        await delay(refreshRetryDelayMs);
        await this.refreshOnce();
      }
      this.generation++;
    } catch (error) {
      if (endsSession(error)) throw new SignedOut(error.code === "signed_out" ? "no_token" : "ended");
      throw error;
    }
  }

  private refreshOnce(): Promise<void> {
    return withLockWaitingAtMost(this.setting.locks, refreshLockName, refreshLockWaitMs, async () => {
      const { bridge } = this.setting;
      const refreshToken = await bridge.readRefreshToken();
      if (!refreshToken) throw new ApiError(401, { error: { code: "signed_out", message: "Signed out." } });
      const answer = await unwrap(this.apiClient().post<RefreshAnswer>("/v1/auth/refresh", { body: { transport: "bearer", refreshToken } }));
      await bridge.storeTokens({ ...answer });
    });
  }

  private async runSignOut(reason: string): Promise<void> {
    const { storage, bridge } = this.setting;
    if (reason !== "user") {
      try {
        storage?.setItem(lastSignOutKey, JSON.stringify({ reason, at: new Date().toISOString() }));
      } catch {
        // a full or blocked storage must not stop the sign-out
      }
    }
    let failure: unknown = null;
    const logout = () => unwrap(this.apiClient().post("/v1/auth/logout", { body: { reason } }));
    try {
      // The service ended this session already (or it has no token): telling it again may fail.
      if (reason === "ended" || reason === "no_token") await logout().catch(() => undefined);
      else await this.withSession(logout);
    } catch (error) {
      if (!(error instanceof SignedOut)) failure = error;
    }
    try {
      storage?.removeItem(signedInKey);
    } catch {
      // as above
    }
    await bridge.clearTokens();
    await this.setting.wipeLocal();
    if (failure !== null) throw failure;
  }
}
