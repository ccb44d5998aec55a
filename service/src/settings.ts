/** Tunables of a running service; tests change them through the development controls. */
export interface Limits {
  /** Requests each session (or, unsigned, each address) may make per minute. */
  requestsPerMinute: number;
  /** File uploads of one account in flight at once before "uploads_busy". */
  uploadsInFlight: number;
  accessTokenSeconds: number;
  quotaBytes: number;
  maxFileBytes: number;
}

export const DEFAULT_LIMITS: Limits = {
  requestsPerMinute: 3000,
  uploadsInFlight: 6,
  accessTokenSeconds: 900,
  quotaBytes: 2 * 1024 ** 3,
  maxFileBytes: 256 * 1024 ** 2,
};

/**
 * Claims one person may make of another's key packages in an hour. A claim is needed only when
 * the other registered a device one's chat lacks, so this bounds draining a stock, not use.
 */
export const CLAIMS_PER_HOUR = 10;

export const CHUNK_SIZE = 4_194_304;
export const MAX_FILE_BYTES_CEILING = 4 * 1024 ** 3;
