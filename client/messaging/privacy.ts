import type { Runtime } from "./runtime";
import type { Privacy } from "./types";

const refreshSpacingMs = 60_000;
const defaults: Privacy = { readReceipts: false, typingIndicators: false, forwards: "nobody" };

export function readPrivacy(answer: unknown): Privacy {
  const raw = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const forwards = raw["forwards"] === "everyone" || raw["forwards"] === "connections" ? raw["forwards"] : "nobody";
  return { readReceipts: raw["readReceipts"] === true, typingIndicators: raw["typingIndicators"] === true, forwards };
}

/** The user's privacy settings as last read from the service. */
export class PrivacySnapshot {
  private snapshot: Privacy | null = null;
  private version = 0;
  private loading: Promise<Privacy> | null = null;
  private refreshing: Promise<void> | null = null;
  private lastRefresh = -Infinity;

  constructor(private readonly runtime: Runtime) {}

  privacy(): Privacy {
    return this.snapshot ?? defaults;
  }

  loadPrivacy(): Promise<Privacy> {
    if (this.snapshot) return Promise.resolve(this.snapshot);
    this.loading ??= this.fetch().finally(() => (this.loading = null));
    return this.loading;
  }

  reloadPrivacy(): Promise<Privacy> {
    this.snapshot = null;
    this.version++;
    this.loading = null;
    return this.loadPrivacy();
  }

  refreshPrivacy(force: boolean): Promise<void> {
    if (this.refreshing) return this.refreshing;
    if (!force && this.runtime.now() - this.lastRefresh < refreshSpacingMs) return Promise.resolve();
    this.lastRefresh = this.runtime.now();
    const seen = this.version;
    this.refreshing = this.runtime
      .background(async () => {
        const answer = await this.runtime.call(null, "GET", "/v1/privacy", { query: { v: 2 } });
        if (this.version !== seen) return;
        this.snapshot = readPrivacy(answer);
        this.version++;
      })
      .finally(() => (this.refreshing = null));
    return this.refreshing;
  }

  private async fetch(): Promise<Privacy> {
    const seen = this.version;
    const fresh = readPrivacy(await this.runtime.call(null, "GET", "/v1/privacy", { query: { v: 2 } }));
    if (this.version === seen) {
      this.snapshot = fresh;
      this.version++;
    }
    return this.snapshot ?? fresh;
  }
}
