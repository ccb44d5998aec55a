// What the account's record remembers of each peer's safety number: the last number seen, and
// whether it replaced a different one.

/** A peer's entry of the record's `safety` map. */
export interface SafetyState {
  /** The last number computed for the peer (60 digits). */
  number: string;
  /** Written false whenever the entry is created or replaced. */
  verified: boolean;
  /** The entry replaced one with a different number. */
  changed: boolean;
}

const sixtyDigits = /^\d{60}$/;

/** The peer's entry; one that is missing or malformed counts as absent. */
export function storedState(safety: Readonly<Record<string, unknown>>, peerId: string): SafetyState | null {
  if (!Object.hasOwn(safety, peerId)) return null;
  const entry = safety[peerId];
  if (typeof entry !== "object" || entry === null) return null;
  const { seen, verified, changed } = entry as Record<string, unknown>;
  if (typeof seen !== "string" || !sixtyDigits.test(seen) || typeof verified !== "boolean" || typeof changed !== "boolean") return null;
  return { number: seen, verified, changed };
}

/** The entry to store after computing `number`, or null when the stored one stays as it is. */
export function entryAfter(current: SafetyState | null, number: string): SafetyState | null {
  if (current === null) return { number, verified: false, changed: false };
  if (current.number === number) return null;
  return { number, verified: false, changed: true };
}

/** The stored form of an entry. */
export function storedEntry(state: SafetyState): Record<string, unknown> {
  return { seen: state.number, verified: state.verified, changed: state.changed };
}

/** The chat shows as verified exactly while its number has not changed since first seen. */
export function isVerified(state: SafetyState | null): boolean {
  return state !== null && !state.changed;
}
