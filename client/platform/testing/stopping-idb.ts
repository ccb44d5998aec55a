// An IndexedDB factory over another that stops for good at a chosen write, as a page whose process
// ends in the middle of a transaction: that transaction never commits, and no request after it
// (nor the one that stopped) ever answers, so nothing more happens in the page.

/** A request that never answers. */
const silentRequest = () => ({}) as IDBRequest;

/** A transaction of a stopped page: its requests and its end never come. */
const silentTransaction = () =>
  ({
    objectStore: () => ({ get: silentRequest, put: silentRequest, delete: silentRequest, getAll: silentRequest, getAllKeys: silentRequest }),
  }) as unknown as IDBTransaction;

/** Forwards to `target`, methods bound to it, except what `own` answers; members are set only while `settable`. */
function wrap<T extends object>(target: T, own: (name: string | symbol) => unknown, settable = () => true): T {
  return new Proxy(target, {
    get(t, name) {
      const mine = own(name);
      if (mine !== undefined) return mine;
      const value = Reflect.get(t, name, t) as unknown;
      return typeof value === "function" ? (value as (...args: unknown[]) => unknown).bind(t) : value;
    },
    set(t, name, value) {
      return settable() ? Reflect.set(t, name, value, t) : true;
    },
  });
}

export class StoppingFactory {
  readonly factory: IDBFactory;
  /** Writes (puts and deletes) counted since the last arm. */
  writes = 0;
  /** Writes that each committed transaction carried, in order (counted since the last arm). */
  readonly transactions: number[] = [];
  private stopAt = Infinity;
  private stoppedNow = false;
  private signal!: () => void;
  readonly stopped: Promise<void>;

  constructor(inner: IDBFactory) {
    this.stopped = new Promise((resolve) => (this.signal = resolve));
    this.factory = wrap(inner, (name) => (name === "open" ? (db: string, version?: number) => this.open(inner, db, version) : undefined));
  }

  /** Stops at the n-th write from now (1 = the next one). */
  arm(atWrite: number): void {
    this.writes = 0;
    this.transactions.length = 0;
    this.stopAt = atWrite;
  }

  get hasStopped(): boolean {
    return this.stoppedNow;
  }

  private open(inner: IDBFactory, name: string, version?: number): IDBOpenDBRequest {
    const request = inner.open(name, version);
    return wrap(request, (member) => (member === "result" ? this.database(request.result) : undefined));
  }

  private database(db: IDBDatabase): IDBDatabase {
    return wrap(db, (member) =>
      member === "transaction"
        ? (stores: string | string[], mode?: IDBTransactionMode) =>
            this.stoppedNow ? silentTransaction() : this.transaction(db.transaction(stores, mode))
        : undefined,
    );
  }

  private transaction(tx: IDBTransaction): IDBTransaction {
    let carried = 0;
    tx.addEventListener("complete", () => {
      if (carried > 0) this.transactions.push(carried);
    });
    const write =
      (store: IDBObjectStore, method: "put" | "delete") =>
      (...args: unknown[]) => {
        if (this.stoppedNow) return silentRequest();
        this.writes++;
        carried++;
        if (this.writes >= this.stopAt) return this.stop(tx);
        return (store[method] as (...a: unknown[]) => IDBRequest)(...args);
      };
    return wrap(
      tx,
      (member) => {
        if (member !== "objectStore") return undefined;
        return (name: string) => {
          const store = tx.objectStore(name);
          return wrap(store, (m) => (m === "put" || m === "delete" ? write(store, m) : undefined));
        };
      },
      () => !this.stoppedNow,
    );
  }

  private stop(tx: IDBTransaction): IDBRequest {
    this.stoppedNow = true;
    // The page is gone: its handlers never hear how the transaction ended.
    tx.oncomplete = null;
    tx.onerror = null;
    tx.onabort = null;
    tx.abort();
    this.signal();
    return silentRequest();
  }
}
