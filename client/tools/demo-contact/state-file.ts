// The demo contact's saved state: its login, its two keys and the content of its stores, in one
// file that only its owner may read, replaced whole on every save so that a stop mid-write leaves
// the previous state.
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, writeSync } from "node:fs";
import { deserialize, serialize } from "node:v8";
import type { DatabaseImage } from "./snapshot";

export interface SavedLogin {
  userId: string;
  username: string;
  sessionId: string;
  refreshToken: string;
}

export interface DemoState {
  login: SavedLogin;
  historyKey: Uint8Array;
  vaultKey: Uint8Array;
  databases: DatabaseImage[];
}

const format = 1;

/** The state file exists but is not a state this program wrote; it is left as it is. */
export class StateUnreadable extends Error {
  override name = "StateUnreadable";
}

const isText = (value: unknown): value is string => typeof value === "string" && value !== "";
const isKey = (value: unknown): value is Uint8Array => value instanceof Uint8Array && value.length === 32;

function checked(value: unknown): DemoState {
  const saved = value as { format?: unknown; login?: Partial<SavedLogin>; historyKey?: unknown; vaultKey?: unknown; databases?: unknown };
  const login = saved?.login;
  if (saved?.format !== format || !login || ![login.userId, login.username, login.sessionId, login.refreshToken].every(isText)) {
    throw new StateUnreadable("not a saved demo contact");
  }
  if (!isKey(saved.historyKey) || !isKey(saved.vaultKey) || !Array.isArray(saved.databases))
    throw new StateUnreadable("its keys or stores are missing");
  return saved as DemoState;
}

/** The saved state, or null when there is none yet. */
export function readState(path: string): DemoState | null {
  let bytes: Buffer;
  try {
    bytes = readFileSync(path);
  } catch (failure) {
    if ((failure as NodeJS.ErrnoException).code === "ENOENT") return null;
    throw failure;
  }
  let value: unknown;
  try {
    value = deserialize(bytes);
  } catch {
    throw new StateUnreadable(`${path} is damaged`);
  }
  try {
    return checked(value);
  } catch (failure) {
    throw new StateUnreadable(`${path}: ${(failure as Error).message}`);
  }
}

export function writeState(path: string, state: DemoState): void {
  const bytes = serialize({ format, ...state });
  const next = `${path}.next`;
  const file = openSync(next, "w", 0o600);
  try {
    writeSync(file, bytes);
    fsyncSync(file);
  } finally {
    closeSync(file);
  }
  renameSync(next, path);
}
