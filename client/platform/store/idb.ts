const storeName = "records";

function done(request: IDBRequest): Promise<unknown> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function finished(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new DOMException("transaction aborted", "AbortError"));
  });
}

/**
 * One IndexedDB database of version 1 with a single object store of out-of-line keys. The handle
 * is opened on first use, reset when opening fails, and closed when another context upgrades or
 * deletes the database, so that the next use opens it again.
 */
export class KeyValueDb {
  private handle: Promise<IDBDatabase> | null = null;

  constructor(
    readonly name: string,
    private readonly factory: IDBFactory,
  ) {}

  private open(): Promise<IDBDatabase> {
    if (this.handle) return this.handle;
    const opening = new Promise<IDBDatabase>((resolve, reject) => {
      const request = this.factory.open(this.name, 1);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(storeName)) request.result.createObjectStore(storeName);
      };
      request.onsuccess = () => {
        const db = request.result;
        db.onversionchange = () => {
          db.close();
          if (this.handle === opening) this.handle = null;
        };
        db.onclose = () => {
          if (this.handle === opening) this.handle = null;
        };
        resolve(db);
      };
      request.onerror = () => reject(request.error);
      request.onblocked = () => reject(new DOMException(`${this.name} is blocked`, "InvalidStateError"));
    });
    this.handle = opening;
    opening.catch(() => {
      if (this.handle === opening) this.handle = null;
    });
    return opening;
  }

  async get(key: string): Promise<unknown> {
    const db = await this.open();
    return done(db.transaction(storeName, "readonly").objectStore(storeName).get(key));
  }

  /** The values of the keys (undefined where none), read in one transaction. */
  async getMany(keys: readonly string[]): Promise<unknown[]> {
    const db = await this.open();
    const store = db.transaction(storeName, "readonly").objectStore(storeName);
    return Promise.all(keys.map((key) => done(store.get(key))));
  }

  /** Every entry whose key starts with the prefix (all of them for ""), in key order, read in one transaction. */
  async getPrefixed(prefix: string): Promise<[key: string, value: unknown][]> {
    const db = await this.open();
    const request = db.transaction(storeName, "readonly").objectStore(storeName).openCursor();
    const found: [string, unknown][] = [];
    let jumped = false;
    return new Promise((resolve, reject) => {
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor) return resolve(found);
        const key = String(cursor.key);
        // One jump to the first key at or after the prefix, then along the keys that start with it.
        if (!jumped && key < prefix) {
          jumped = true;
          return cursor.continue(prefix);
        }
        jumped = true;
        if (!key.startsWith(prefix)) return resolve(found);
        found.push([key, cursor.value]);
        cursor.continue();
      };
      request.onerror = () => reject(request.error);
    });
  }

  /** Writes all entries in one transaction: all of them land or none. */
  put(entries: [key: string, value: unknown][]): Promise<void> {
    return this.change(entries, []);
  }

  /** Puts and deletes in one transaction: all of it lands or none. */
  async change(puts: readonly [key: string, value: unknown][], deletes: readonly string[]): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(storeName, "readwrite");
    const store = tx.objectStore(storeName);
    for (const [key, value] of puts) store.put(value, key);
    for (const key of deletes) store.delete(key);
    await finished(tx);
  }

  async delete(key: string): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(storeName, "readwrite");
    tx.objectStore(storeName).delete(key);
    await finished(tx);
  }

  /** Closes the handle and deletes the whole database. */
  async destroy(): Promise<void> {
    const handle = this.handle;
    this.handle = null;
    if (handle)
      await handle.then(
        (db) => db.close(),
        () => undefined,
      );
    await new Promise<void>((resolve, reject) => {
      const request = this.factory.deleteDatabase(this.name);
      request.onsuccess = () => resolve();
      request.onerror = () => reject(request.error);
    });
  }
}
