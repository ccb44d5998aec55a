/** Token buckets per key (a session, an address, a pair of people): `perPeriod` uses, refilled continuously. */
export class RateLimiter {
  private readonly buckets = new Map<string, { tokens: number; at: number }>();

  constructor(
    private readonly perPeriod: () => number,
    private readonly periodMs = 60_000,
  ) {}

  /** Takes one request's token; answers 0 when allowed, else the seconds until the next one. */
  take(key: string, now = Date.now()): number {
    const wait = this.waitFor(key, now);
    if (wait === 0) this.buckets.get(key)!.tokens -= 1;
    return wait;
  }

  /** The seconds until `key` has a token, 0 when it has one now; takes nothing. */
  waitFor(key: string, now = Date.now()): number {
    const capacity = Math.max(1, this.perPeriod());
    const perMs = capacity / this.periodMs;
    const bucket = this.buckets.get(key) ?? { tokens: capacity, at: now };
    bucket.tokens = Math.min(capacity, bucket.tokens + (now - bucket.at) * perMs);
    bucket.at = now;
    this.buckets.set(key, bucket);
    return bucket.tokens >= 1 ? 0 : Math.max(1, Math.ceil((1 - bucket.tokens) / perMs / 1000));
  }

  reset(): void {
    this.buckets.clear();
  }
}
