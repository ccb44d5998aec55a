/** Where a keyed member's saved entries come from (undefined: no entry). */
export interface KeyedSource {
  get(key: string): Promise<unknown>;
  all(): Promise<Map<string, unknown>>;
}

/**
 * A member of a record that grows with the chats and people it knows: each entry is stored on its
 * own, read when asked for, and a change is kept here until the record is written, so that a
 * write carries only the entries that changed.
 */
export class Keyed {
  /** Entries read or changed through this object; undefined: none (deleted, or never saved). */
  private readonly known = new Map<string, unknown>();
  private readonly changed = new Set<string>();

  /** Without a source, the member starts empty (a new record). */
  constructor(private readonly source: KeyedSource | null = null) {}

  async get(key: string): Promise<unknown> {
    if (!this.known.has(key)) {
      const saved = this.source ? await this.source.get(key) : undefined;
      if (!this.known.has(key)) this.known.set(key, saved);
    }
    return this.known.get(key);
  }

  /** Every entry, the changes not yet written included. */
  async all(): Promise<Map<string, unknown>> {
    const entries = this.source ? await this.source.all() : new Map<string, unknown>();
    for (const key of this.changed) {
      const value = this.known.get(key);
      if (value === undefined) entries.delete(key);
      else entries.set(key, value);
    }
    return entries;
  }

  set(key: string, value: unknown): void {
    this.known.set(key, value);
    this.changed.add(key);
  }

  delete(key: string): void {
    this.set(key, undefined);
  }

  /** What was set (or deleted: undefined) since the record was read or last written. */
  changes(): [key: string, value: unknown][] {
    return [...this.changed].map((key) => [key, this.known.get(key)]);
  }

  /** The changes were written. */
  written(): void {
    this.changed.clear();
  }
}
