// Node has no IndexedDB: tests hand the vault fake-indexeddb's factory, and the key ranges the
// vault reads by come from the same library.
import { IDBKeyRange } from "fake-indexeddb";

const scope = globalThis as { IDBKeyRange?: unknown };
scope.IDBKeyRange ??= IDBKeyRange;
