// The start-up of a signed-in session, from the cached identity to a running device, as the app
// shell's home screen drives it. Every way it can end shows a screen; none leaves the spinner.
import { unwrap } from "../platform/api/client";
import { SignedOut } from "../platform/api/errors";
import { backoff, retryUntilDone } from "../platform/api/retry";
import type { Session } from "../platform/api/session";
import { DeviceKeysLost } from "../platform/device/setup";
import { pageEvents } from "../platform/events";
import type { VaultRecord } from "../platform/store/record";
import type { Vault, VaultStatus } from "../platform/store/vault";
import { VaultError } from "../platform/store/vault";
import type { DevicePrefs } from "./device-prefs";
import { readCachedNames, readDevicePrefs } from "./device-prefs";
import { isSavedLoginUnreadable, savedLoginUnreadable } from "./saved-login";
import { accountFailed, encryptionFailed } from "./texts";

export const cachedIdentityKey = "cv-me";

export interface CachedIdentity {
  id: string;
  username: string;
  confirmed: boolean;
  /** The profile-name step of the first start is done. */
  named: boolean;
}

/** What the chats view starts from: the identity, its device, and what the record keeps for the screens. */
export interface ChatsStart {
  identity: CachedIdentity;
  deviceId: string;
  prefs: DevicePrefs;
  names: Map<string, string>;
}

/** What the home screen shows while it starts. */
export type StartScreen =
  | ({ kind: "chats" } & ChatsStart)
  | { kind: "unconfirmed" }
  | { kind: "lock" }
  | { kind: "lost" }
  /** Goes on with a new page, by itself once the service answers, or with the start again on the user's word. */
  | { kind: "error"; message: string; retry: "reload" | "by-itself" | "again" };

export interface SessionStartSetting {
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  vault: Pick<Vault, "open" | "read">;
  session: Pick<Session, "apiClient" | "withSession">;
  loadCore: () => Promise<void>;
  /** The device set-up of the account (restore or create, register, refill). */
  setUpDevice: (userId: string) => Promise<unknown>;
  events?: EventTarget;
}

export interface SessionStartHandlers {
  show(screen: StartScreen): void;
  /** The account of this session is known (a changed username or confirmation included). */
  identified(identity: CachedIdentity): void;
  signOut(reason: string): void;
  /** The cached identity belongs to another account: the page starts again. */
  reload(): void;
}

/**
 * The screen of a start that failed: a credential store that did not answer has lost nothing and
 * is tried again in place; anything else broke the device's encryption and wants a new page.
 */
function startFailed(failure: unknown): StartScreen {
  if (isSavedLoginUnreadable(failure)) return { kind: "error", message: savedLoginUnreadable, retry: "again" };
  return { kind: "error", message: encryptionFailed, retry: "reload" };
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

async function chatsFrom(identity: CachedIdentity, record: VaultRecord): Promise<StartScreen> {
  const names = readCachedNames(Object.fromEntries(await record.peerNames.all()));
  return { kind: "chats", identity, deviceId: record.deviceId ?? "", prefs: readDevicePrefs(record.prefs), names };
}

/** Opens the vault; a vault whose store key the host's key no longer opens counts as lost. */
async function openVault(vault: SessionStartSetting["vault"], userId: string): Promise<VaultStatus | "lost"> {
  try {
    return await vault.open(userId);
  } catch (failure) {
    if (failure instanceof VaultError) return "lost";
    throw failure;
  }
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
 * Runs the start-up and reports each screen; resolves once the device is running or the start
 * ended on a screen that needs the user. Stops when the signal aborts.
 */
export async function startSession(setting: SessionStartSetting, handlers: SessionStartHandlers, signal: AbortSignal): Promise<void> {
  const state = { showing: "starting" as StartScreen["kind"] | "starting" };
  const display = (screen: StartScreen) => {
    if (signal.aborted || (screen.kind === "lock" && state.showing === "lock")) return;
    state.showing = screen.kind;
    handlers.show(screen);
  };
  try {
    await runStart(setting, handlers, display, () => state.showing, signal);
  } catch (failure) {
    if (failure instanceof SignedOut) handlers.signOut(failure.reason);
    else display(startFailed(failure));
  }
}

async function runStart(
  setting: SessionStartSetting,
  handlers: SessionStartHandlers,
  display: (screen: StartScreen) => void,
  showing: () => StartScreen["kind"] | "starting",
  signal: AbortSignal,
): Promise<void> {
  const { storage, vault, session } = setting;
  const events = setting.events ?? pageEvents;

  const cached = readCachedIdentity(storage);
  let fast = false;
  if (cached?.confirmed && cached.named) {
    const status = await openVault(vault, cached.id);
    if (status === "lost") return display({ kind: "lost" });
    if (status === "locked") display({ kind: "lock" });
    else if (status === "unlocked") {
      const record = await vault.read();
      if (record.deviceId) {
        // The cached chats show while the device core finishes loading (every step of the device
        // waits for it); a core that does not load still ends on the error screen.
        const core = setting.loadCore();
        core.catch(() => undefined);
        fast = true;
        display(await chatsFrom(cached, record));
        await core;
      }
    }
  }

  let identity: Omit<CachedIdentity, "named"> | null = null;
  for (let attempt = 0; !signal.aborted && identity === null; attempt++) {
    try {
      identity = await fetchIdentity(session);
    } catch (failure) {
      if (failure instanceof SignedOut) return handlers.signOut(failure.reason);
      // The cached chats or the lock screen stay while the account is asked again.
      const keepScreen = fast || showing() === "lock";
      // Each read of a credential store that does not answer takes the host's long timeout: the
      // user says when to try again.
      if (!keepScreen && isSavedLoginUnreadable(failure)) return display(startFailed(failure));
      if (!keepScreen) display({ kind: "error", message: accountFailed, retry: "by-itself" });
      await backoff(failure, attempt, signal, events);
    }
  }
  if (identity === null) return;
  if (cached && cached.id !== identity.id) {
    storage.removeItem(cachedIdentityKey);
    return handlers.reload();
  }
  // Only the name step marks the name as done; a start keeps what the cache knew of this account.
  const fresh: CachedIdentity = { ...identity, named: cached?.id === identity.id && cached.named };
  handlers.identified(fresh);

  if (fast) {
    storage.setItem(cachedIdentityKey, JSON.stringify(fresh));
    const setUp = () =>
      setting.setUpDevice(fresh.id).catch((failure: unknown) => {
        if (!(failure instanceof DeviceKeysLost)) throw failure;
        display({ kind: "lost" });
      });
    void retryUntilDone(setUp, signal, undefined, events);
    return;
  }
  const status = await openVault(vault, fresh.id);
  if (status === "missing" || status === "lost") return display({ kind: "lost" });
  if (status === "locked") return display({ kind: "lock" });
  if (!fresh.confirmed) {
    storage.setItem(cachedIdentityKey, JSON.stringify(fresh));
    return display({ kind: "unconfirmed" });
  }
  try {
    await setting.setUpDevice(fresh.id);
  } catch (failure) {
    if (failure instanceof DeviceKeysLost) return display({ kind: "lost" });
    if (failure instanceof SignedOut) return handlers.signOut(failure.reason);
    return display(startFailed(failure));
  }
  storage.setItem(cachedIdentityKey, JSON.stringify(fresh));
  display(await chatsFrom(fresh, await vault.read()));
}
