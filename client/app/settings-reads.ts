// The settings' calls to the service as the signed-in account, and the short-lived cache of the
// reads that several sections share (the account, the authenticator, the security notices): a read
// while one is pending, or within 30 s after one succeeded, gets the same answer; every change clears it.
import type { CallOptions, Method } from "../platform/api/client";
import { isApiError } from "../platform/api/errors";
import { msg } from "../platform/text";

export type ServiceCall = <T = unknown>(method: Method, path: string, options?: CallOptions) => Promise<T>;

export const somethingWrong = msg("Something went wrong. Try again.");

/** The error line of a settings action: a service error or any error with its own message, else the fixed sentence. */
export function failureText(failure: unknown): string {
  if (isApiError(failure)) return failure.message;
  if (failure instanceof Error && failure.message !== "") return failure.message;
  return somethingWrong;
}

/** Runs a change; answers null when it went through, else its error line. */
export async function attempt(work: () => Promise<unknown>): Promise<string | null> {
  try {
    await work();
    return null;
  } catch (failure) {
    return failureText(failure);
  }
}

const keepMs = 30_000;

export class ReadCache {
  private readonly entries = new Map<string, { answer: Promise<unknown>; until: number }>();

  constructor(private readonly now: () => number = Date.now) {}

  read<T>(key: string, load: () => Promise<T>): Promise<T> {
    const entry = this.entries.get(key);
    if (entry && entry.until > this.now()) return entry.answer as Promise<T>;
    const answer = load();
    const fresh = { answer, until: Infinity };
    this.entries.set(key, fresh);
    answer.then(
      () => void (fresh.until = this.now() + keepMs),
      () => {
        if (this.entries.get(key) === fresh) this.entries.delete(key);
      },
    );
    return answer;
  }

  clear(): void {
    this.entries.clear();
  }
}

/** The members of GET /v1/accounts/me the settings use. */
export interface AccountInfo {
  id: string;
  username: string;
  hasPassword: boolean;
  hasRecoveryKey: boolean;
  profileLink: boolean;
  inactiveDeleteMonths: number;
  sessionTtlDays: number;
}

/** The members of GET /v1/totp. */
export interface AuthenticatorInfo {
  enabled: boolean;
  backupCodesRemaining: number;
}

const members = (answer: unknown) => (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
const count = (value: unknown, otherwise: number): number => (typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : otherwise);

export function readAccount(answer: unknown): AccountInfo {
  const raw = members(answer);
  const ttl = count(raw["sessionTtlDays"], 0);
  const months = count(raw["inactiveDeleteMonths"], 0);
  return {
    id: typeof raw["id"] === "string" ? raw["id"] : "",
    username: typeof raw["username"] === "string" ? raw["username"] : "",
    hasPassword: raw["hasPassword"] === true,
    hasRecoveryKey: raw["hasRecoveryKey"] === true,
    profileLink: raw["profileLink"] === true,
    inactiveDeleteMonths: months > 0 ? months : 6,
    sessionTtlDays: ttl > 0 ? ttl : 90,
  };
}

export function readAuthenticator(answer: unknown): AuthenticatorInfo {
  const raw = members(answer);
  return { enabled: raw["enabled"] === true, backupCodesRemaining: count(raw["backupCodesRemaining"], 0) };
}

/** The account, authenticator and security-event reads, and the changes that clear them, over one cache. */
export class SettingsReads {
  readonly cache: ReadCache;

  constructor(
    readonly call: ServiceCall,
    now: () => number = Date.now,
  ) {
    this.cache = new ReadCache(now);
  }

  account(): Promise<AccountInfo> {
    return this.cache.read("account", async () => readAccount(await this.call("GET", "/v1/accounts/me")));
  }

  authenticator(): Promise<AuthenticatorInfo> {
    return this.cache.read("totp", async () => readAuthenticator(await this.call("GET", "/v1/totp")));
  }

  events(): Promise<unknown> {
    return this.cache.read("events", () => this.call("GET", "/v1/sessions/events"));
  }

  /** A change call: the cache goes first, so what follows reads the service again. */
  change<T = unknown>(method: Method, path: string, options?: CallOptions): Promise<T> {
    this.cache.clear();
    return this.call<T>(method, path, options);
  }
}
