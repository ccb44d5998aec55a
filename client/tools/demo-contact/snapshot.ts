// The whole content of an in-memory IndexedDB (fake-indexeddb) as plain data and back, so that a
// process whose stores live in memory can keep them in a file between runs.
import { IDBFactory } from "fake-indexeddb";

export interface IndexImage {
  name: string;
  keyPath: string | string[];
  unique: boolean;
  multiEntry: boolean;
}

export interface StoreImage {
  name: string;
  keyPath: string | string[] | null;
  autoIncrement: boolean;
  indexes: IndexImage[];
  keys: IDBValidKey[];
  values: unknown[];
}

export interface DatabaseImage {
  name: string;
  version: number;
  stores: StoreImage[];
}

const done = <T>(request: IDBRequest<T>): Promise<T> =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB request failed"));
  });

const finished = (transaction: IDBTransaction): Promise<void> =>
  new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = transaction.onabort = () => reject(transaction.error ?? new Error("IndexedDB transaction failed"));
  });

function openDatabase(factory: IDBFactory, name: string, version?: number, upgrade?: (db: IDBDatabase) => void): Promise<IDBDatabase> {
  const request = factory.open(name, version);
  if (upgrade) request.onupgradeneeded = () => upgrade(request.result);
  return done(request);
}

/** Every database of the factory, each read in one transaction. */
export async function imageOf(factory: IDBFactory): Promise<DatabaseImage[]> {
  const images: DatabaseImage[] = [];
  for (const { name } of await factory.databases()) {
    if (name === undefined) continue;
    const db = await openDatabase(factory, name);
    try {
      const names = [...db.objectStoreNames];
      const stores: StoreImage[] = [];
      if (names.length > 0) {
        const transaction = db.transaction(names, "readonly");
        for (const storeName of names) {
          const store = transaction.objectStore(storeName);
          const indexes = [...store.indexNames].map((indexName) => {
            const index = store.index(indexName);
            return { name: index.name, keyPath: index.keyPath, unique: index.unique, multiEntry: index.multiEntry };
          });
          const [keys, values] = await Promise.all([done(store.getAllKeys()), done(store.getAll())]);
          stores.push({ name: storeName, keyPath: store.keyPath, autoIncrement: store.autoIncrement, indexes, keys, values });
        }
        await finished(transaction);
      }
      images.push({ name, version: db.version, stores });
    } finally {
      db.close();
    }
  }
  return images;
}

/** A new factory holding exactly the databases of the image. */
export async function factoryFrom(images: readonly DatabaseImage[]): Promise<IDBFactory> {
  const factory = new IDBFactory();
  for (const image of images) {
    const db = await openDatabase(factory, image.name, image.version, (fresh) => {
      for (const store of image.stores) {
        const created = fresh.createObjectStore(store.name, { keyPath: store.keyPath, autoIncrement: store.autoIncrement });
        for (const index of store.indexes) created.createIndex(index.name, index.keyPath, { unique: index.unique, multiEntry: index.multiEntry });
      }
    });
    try {
      if (image.stores.length === 0) continue;
      const transaction = db.transaction(
        image.stores.map((store) => store.name),
        "readwrite",
      );
      for (const store of image.stores) {
        const target = transaction.objectStore(store.name);
        store.values.forEach((value, at) => (store.keyPath === null ? target.put(value, store.keys[at]) : target.put(value)));
      }
      await finished(transaction);
    } finally {
      db.close();
    }
  }
  return factory;
}

/**
 * Calls `changed` after every write that reached the factory's databases: a finished read-write
 * or upgrade transaction, or a deleted database.
 */
export function watchWrites(factory: IDBFactory, changed: () => void): void {
  const open = factory.open.bind(factory);
  const deleteDatabase = factory.deleteDatabase.bind(factory);
  factory.open = (name, version) => {
    const request = open(name, version);
    request.addEventListener("upgradeneeded", () => request.transaction?.addEventListener("complete", changed));
    request.addEventListener("success", () => {
      const db = request.result;
      const transaction = db.transaction.bind(db);
      db.transaction = ((stores: string | string[], mode?: IDBTransactionMode, options?: IDBTransactionOptions) => {
        const started = transaction(stores, mode, options);
        if (mode === "readwrite") started.addEventListener("complete", changed);
        return started;
      }) as IDBDatabase["transaction"];
    });
    return request;
  };
  factory.deleteDatabase = (name) => {
    const request = deleteDatabase(name);
    request.addEventListener("success", changed);
    return request;
  };
}
