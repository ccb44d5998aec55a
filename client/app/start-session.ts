// The start-up of a signed-in session, from the cached identity to a running device, as the app
// shell's home screen drives it.
import { unwrap } from "../platform/api/client";
import { SignedOut } from "../platform/api/errors";
import { backoff, retryUntilDone } from "../platform/api/retry";
import type { Session } from "../platform/api/session";
import { DeviceKeysLost } from "../platform/device/setup";
import type { Vault, VaultStatus } from "../platform/store/vault";
import { pageEvents } from "../platform/events";
import type { VaultRecord } from "../platform/store/record";
import type { DevicePrefs } from "./device-prefs";
import { readCachedNames, readDevicePrefs } from "./device-prefs";

export const cachedIdentityKey = "cv-me";

export interface CachedIdentity {
  id: string;
  username: string;
  confirmed: boolean;
  named: boolean;
}

/** What the chats view starts from: the identity, its device, and what the record keeps for the screens. */
export interface ChatsStart {
  identity: CachedIdentity;
  deviceId: string;
  prefs: DevicePrefs;
  names: Map<string, string>;
}

/** What the home screen shows. */
export type Screen =
  | { kind: "starting" }
  | ({ kind: "chats" } & ChatsStart)
  | { kind: "lock" }
  | { kind: "lost" }
  | { kind: "error"; message: string };

export const lostTitle = "Log in again";
export const lostText = "This browser no longer has the keys for this login.";
export const encryptionFailed = "Encryption could not start. Try reloading.";
export const accountFailed = "Could not load your account. Check your connection.";

export interface SessionStartSetting {
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  vault: Pick<Vault, "open" | "read" | "onChange">;
  session: Pick<Session, "apiClient" | "withSession" | "signOut">;
  loadCore: () => Promise<void>;
  /** The device set-up of the account (restore or create, register, refill). */
  setUpDevice: () => Promise<unknown>;
  reload: () => void;
  /** Drops every in-memory cache that holds decrypted data. */
  dropDecrypted: () => void;
  events?: EventTarget;
}

export function readCachedIdentity(storage: SessionStartSetting["storage"]): CachedIdentity | null {
  try {
    const value = JSON.parse(storage.getItem(cachedIdentityKey) ?? "null") as Partial<CachedIdentity> | null;
    if (!value || typeof value.id !== "string") return null;
    return { id: value.id, username: String(value.username ?? ""), confirmed: value.confirmed === true, named: value.named === true };
  } catch {
    return null;
  }
}

function chatsFrom(identity: CachedIdentity, record: VaultRecord): Screen {
  return { kind: "chats", identity, deviceId: record.deviceId ?? "", prefs: readDevicePrefs(record.prefs), names: readCachedNames(record.peerNames) };
}

async function fetchIdentity(session: SessionStartSetting["session"]): Promise<Omit<CachedIdentity, "named">> {
  const client = session.apiClient();
  const [me, sessions] = await Promise.all([
    session.withSession(() => unwrap(client.get<{ id: string; username: string }>("/v1/accounts/me"))),
    session.withSession(() => unwrap(client.get<{ sessions?: { current?: boolean; confirmed?: boolean }[] }>("/v1/sessions"))),
  ]);
  const current = sessions?.sessions?.find((s) => s.current === true);
  return { id: me.id, username: me.username, confirmed: current?.confirmed === true };
}

/**
 * Runs the start-up and reports each screen; resolves once the device is running (or the start
 * ended on a screen that needs the user). Stops when the signal aborts.
 */
export async function startSession(setting: SessionStartSetting, show: (screen: Screen) => void, signal: AbortSignal): Promise<void> {
  const { storage, vault, session } = setting;
  const events = setting.events ?? pageEvents;
  const state: { showing: Screen["kind"] } = { showing: "starting" };
  const display = (screen: Screen) => {
    if (screen.kind === "lock" && state.showing === "lock") return;
    state.showing = screen.kind;
    if (!signal.aborted) show(screen);
  };
  const signOut = (reason: string) => {
    storage.removeItem(cachedIdentityKey);
    void session.signOut(reason).catch(() => undefined);
  };
  const onSignedOut = (event: Event) => signOut(String((event as CustomEvent<unknown>).detail ?? "ended"));
  events.addEventListener("cv-signed-out", onSignedOut);
  const stopWatching = vault.onChange((status: VaultStatus) => {
    if (status === "unlocked") return;
    setting.dropDecrypted();
    if (status === "locked") display({ kind: "lock" });
    else setting.reload();
  });
  signal.addEventListener("abort", () => {
    events.removeEventListener("cv-signed-out", onSignedOut);
    stopWatching();
  });

  const cached = readCachedIdentity(storage);
  let fast = false;
  if (cached?.confirmed && cached.named) {
    const status = await vault.open(cached.id);
    if (status === "locked") display({ kind: "lock" });
    else if (status === "unlocked") {
      const record = await vault.read();
      if (record.deviceId) {
        await setting.loadCore();
        fast = true;
        display(chatsFrom(cached, record));
      }
    }
  }

  let identity: Omit<CachedIdentity, "named"> | null = null;
  for (let attempt = 0; !signal.aborted && identity === null; attempt++) {
    try {
      identity = await fetchIdentity(session);
    } catch (failure) {
      if (failure instanceof SignedOut) return signOut(failure.reason);
      if (!fast && state.showing !== "lock") display({ kind: "error", message: accountFailed });
      await backoff(failure, attempt, signal, events);
    }
  }
  if (identity === null) return;
  if (cached && cached.id !== identity.id) {
    storage.removeItem(cachedIdentityKey);
    return setting.reload();
  }
  // Only the name step marks the name as done; a start keeps what the cache knew of this account.
  const fresh: CachedIdentity = { ...identity, named: cached?.id === identity.id && cached.named };

  if (fast) {
    storage.setItem(cachedIdentityKey, JSON.stringify(fresh));
    const setUp = () =>
      setting.setUpDevice().catch((failure: unknown) => {
        if (!(failure instanceof DeviceKeysLost)) throw failure;
        display({ kind: "lost" });
      });
    void retryUntilDone(setUp, signal, undefined, events);
    return;
  }
  const status = await vault.open(identity.id);
  if (status === "missing") return display({ kind: "lost" });
  if (status === "locked") return display({ kind: "lock" });
  try {
    await setting.setUpDevice();
  } catch (failure) {
    if (failure instanceof DeviceKeysLost) return display({ kind: "lost" });
    if (failure instanceof SignedOut) return signOut(failure.reason);
    return display({ kind: "error", message: encryptionFailed });
  }
  storage.setItem(cachedIdentityKey, JSON.stringify(fresh));
  display(chatsFrom(fresh, await vault.read()));
}
