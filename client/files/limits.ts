// The account's file-size limit from /v1/premium, shared by all callers for 60 seconds.
import { DEFAULT_MAX_FILE_BYTES, MAX_FILE_BYTES_CEILING } from "./kinds";

const CACHE_MS = 60_000;

export type FetchPremium = () => Promise<unknown>;

export function createPremiumLimits(fetchPremium: FetchPremium, now: () => number = Date.now) {
  let cached: { at: number; values: Record<string, number> } | undefined;
  let inFlight: Promise<Record<string, number>> | undefined;

  async function values(): Promise<Record<string, number>> {
    if (cached && now() - cached.at < CACHE_MS) return cached.values;
    inFlight ??= fetchPremium()
      .then((answer) => {
        const raw = (answer as { values?: unknown } | null)?.values;
        const values: Record<string, number> = {};
        if (raw && typeof raw === "object") {
          for (const [key, value] of Object.entries(raw)) if (typeof value === "number") values[key] = value;
        }
        cached = { at: now(), values };
        return values;
      })
      .finally(() => {
        inFlight = undefined;
      });
    return inFlight;
  }

  // A limit that cannot be read falls back to the default rather than blocking the composer.
  async function maxFileBytes(): Promise<number> {
    let limit = DEFAULT_MAX_FILE_BYTES;
    try {
      const value = (await values()).max_file_bytes;
      if (value !== undefined && Number.isFinite(value) && value > 0) limit = value;
    } catch {
      // not cached: the next caller asks again
    }
    return Math.min(limit, MAX_FILE_BYTES_CEILING);
  }

  return { maxFileBytes };
}

export type PremiumLimits = ReturnType<typeof createPremiumLimits>;
