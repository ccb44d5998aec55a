/** Tunables of a running service; tests change them through the development controls. */
export interface Limits {
  /** Requests each session (or, unsigned, each address) may make per minute. */
  requestsPerMinute: number;
  /** File uploads of one account in flight at once before "uploads_busy". */
  uploadsInFlight: number;
  accessTokenSeconds: number;
  quotaBytes: number;
  maxFileBytes: number;
  /** Leading zero bits a proof of work must reach; a challenge keeps the value it was issued with. */
  powDifficulty: number;
  /** Proof-of-work challenges one address may take per hour, so sign-in flows it may start. */
  signInsPerHour: number;
  /** One-time codes sent to one e-mail address or account per hour. */
  codesPerHour: number;
}

export const DEFAULT_LIMITS: Limits = {
  requestsPerMinute: 3000,
  uploadsInFlight: 6,
  accessTokenSeconds: 900,
  quotaBytes: 2 * 1024 ** 3,
  maxFileBytes: 256 * 1024 ** 2,
  powDifficulty: 16,
  signInsPerHour: 60,
  codesPerHour: 10,
};

/**
 * Claims one person may make of another's key packages in an hour. A claim is needed only when
 * the other registered a device one's chat lacks, so this bounds draining a stock, not use.
 */
export const CLAIMS_PER_HOUR = 10;

/** Password tries (unlocking the history key, reauthentication) one account gets in the window; a right password clears them. */
export const PASSWORD_TRIES = 3;
export const PASSWORD_TRIES_WINDOW_MS = 900_000;

/** Wrong authenticator or backup codes one account may give the settings in the window, which refills continuously. */
export const AUTHENTICATOR_TRIES = 5;
export const AUTHENTICATOR_TRIES_WINDOW_MS = 900_000;

/** The choices of "Delete my account if I’m away for", in months. */
export const INACTIVITY_MONTHS = [1, 3, 6, 12] as const;

/** Security notices are kept, and listed, for thirty days. */
export const SECURITY_EVENTS_MS = 30 * 86_400_000;

export const CHUNK_SIZE = 4_194_304;
export const MAX_FILE_BYTES_CEILING = 4 * 1024 ** 3;
