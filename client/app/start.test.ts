import { describe, expect, it } from "vitest";
import { Session } from "../platform/api/session";
import { DeviceKeysLost } from "../platform/device/setup";
import { HostCommandError } from "../platform/host/channel";
import { Keyed } from "../platform/store/keyed";
import { emptyRecord } from "../platform/store/record";
import type { VaultRecord } from "../platform/store/record";
import type { VaultStatus } from "../platform/store/vault";
import { VaultError } from "../platform/store/vault";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { apiError, json, scriptedFetch } from "../platform/testing/scripted-fetch";
import type { SessionStartSetting, StartScreen } from "./start-session";
import { savedLoginUnreadable } from "./saved-login";
import { cachedIdentityKey, startSession } from "./start-session";
import { accountFailed, encryptionFailed } from "./texts";

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
    map,
  };
}

/** The host's answer when the desktop's credential store does not answer. */
const storeDown = () => Promise.reject(new HostCommandError("Timeout was reached"));

interface Case {
  cached?: object;
  vault: VaultStatus | "damaged" | "store down";
  deviceId?: string | null;
  record?: Partial<VaultRecord>;
  accountId?: string;
  accountDown?: boolean;
  /** The refresh answers that the session has ended. */
  ended?: boolean;
  /** The page holds no access token and the host cannot read the refresh token. */
  tokenStoreDown?: boolean;
  unconfirmed?: boolean;
  loadCore?: () => Promise<void>;
  setUp?: () => Promise<unknown>;
}

async function run(c: Case) {
  const fetch = scriptedFetch((r) => {
    if (c.ended) return r.path === "/v1/auth/refresh" ? apiError(401, "session_ended") : apiError(401, "unauthorized");
    if (c.tokenStoreDown) return apiError(401, "unauthorized");
    if (c.accountDown) return apiError(503, "down");
    if (r.path === "/v1/accounts/me") return json({ id: c.accountId ?? "u1", username: "ann" });
    return json({ sessions: [{ current: true, confirmed: c.unconfirmed !== true }] });
  });
  const bridge = new BridgeDouble({ fetch, refreshToken: "refresh" });
  bridge.accessToken = "token";
  let tokenReads = 0;
  if (c.tokenStoreDown) bridge.readRefreshToken = () => (tokenReads++, storeDown());
  const storage = memoryStorage(c.cached ? { [cachedIdentityKey]: JSON.stringify(c.cached) } : {});
  const shown: StartScreen[] = [];
  const screens: StartScreen["kind"][] = [];
  const reloads: number[] = [];
  const signOuts: string[] = [];
  const setting: SessionStartSetting = {
    storage,
    vault: {
      open: async () => {
        if (c.vault === "damaged") throw new VaultError("vault: damaged");
        if (c.vault === "store down") return storeDown();
        return c.vault;
      },
      read: async () => ({ ...emptyRecord(), deviceId: c.deviceId ?? null, ...c.record }),
    },
    session: new Session({ bridge, locks: null, storage: null, wipeLocal: async () => undefined }),
    loadCore: c.loadCore ?? (async () => undefined),
    setUpDevice: c.setUp ?? (async () => undefined),
    events: new EventTarget(),
  };
  const stop = new AbortController();
  const done = startSession(
    setting,
    {
      show: (s) => void (shown.push(s), screens.push(s.kind)),
      identified: () => undefined,
      signOut: (reason) => void signOuts.push(reason),
      reload: () => void reloads.push(1),
    },
    stop.signal,
  );
  return { done, screens, shown, storage, reloads, signOuts, stop, reads: () => tokenReads };
}

const known = { id: "u1", username: "ann", confirmed: true, named: true };

describe("starting a signed-in session", () => {
  it.each<[string, Case, StartScreen["kind"][]]>([
    ["a known identity with a set-up vault shows the chats at once", { cached: known, vault: "unlocked", deviceId: "d1" }, ["chats"]],
    ["a locked vault shows the lock screen", { cached: known, vault: "locked" }, ["lock"]],
    ["a missing vault is lost", { vault: "missing" }, ["lost"]],
    ["a vault whose key the host no longer has is lost", { vault: "damaged" }, ["lost"]],
    ["a known identity whose vault key the host no longer has is lost", { cached: known, vault: "damaged" }, ["lost"]],
    ["a device whose keys are gone is lost", { vault: "unlocked", setUp: () => Promise.reject(new DeviceKeysLost()) }, ["lost"]],
    ["any other set-up failure is an error", { vault: "unlocked", setUp: () => Promise.reject(new Error("core")) }, ["error"]],
    ["a fresh start sets up the device and then shows the chats", { vault: "unlocked" }, ["chats"]],
    ["a session not yet confirmed waits for the confirmation", { vault: "unlocked", unconfirmed: true }, ["unconfirmed"]],
    [
      "a device core that does not load is an error, after the cached chats showed",
      { cached: known, vault: "unlocked", deviceId: "d1", loadCore: () => Promise.reject(new Error("no module")) },
      ["chats", "error"],
    ],
  ])("%s", async (_name, c, expected) => {
    const { done, screens } = await run(c);
    await done;
    expect(screens).toEqual(expected);
  });

  it.each([
    ["nothing cached", undefined, false],
    ["a cached identity whose name step is not done", { ...known, named: false }, false],
    ["a cached identity whose name step is done", known, true],
  ])("stores the confirmed identity after a start from %s, keeping whether the name step is done", async (_name, cached, named) => {
    const { done, storage } = await run({ vault: "unlocked", ...(cached ? { cached } : {}) });
    await done;
    expect(JSON.parse(storage.getItem(cachedIdentityKey)!)).toEqual({ ...known, named });
  });

  it("shows the cached chats while the device core is still loading", async () => {
    const { shown, stop } = await run({ cached: known, vault: "unlocked", deviceId: "d1", loadCore: () => new Promise(() => undefined) });
    await expect.poll(() => shown.map((s) => s.kind)).toEqual(["chats"]);
    stop.abort();
  });

  it("starts fast with the device preferences and cached names of the record, before the service answers", async () => {
    const peerNames = new Keyed();
    peerNames.set("bob", { name: "Bob Brown", first: "Bob", last: "Brown" });
    peerNames.set("eve", { name: "" });
    const record = { prefs: { since: 5, notifyPreview: "full", reactions: false }, peerNames };
    const { shown, stop } = await run({ cached: known, vault: "unlocked", deviceId: "d1", record, accountDown: true });
    await expect.poll(() => shown.length).toBe(1);
    expect(shown[0]).toMatchObject({
      kind: "chats",
      deviceId: "d1",
      prefs: { notifyPreview: "full", reactions: false, badgeMuted: false },
      names: new Map([["bob", "Bob Brown"]]),
    });
    stop.abort();
  });

  it("reloads when the account is another than the cached one", async () => {
    const { done, storage, reloads } = await run({ cached: known, vault: "unlocked", deviceId: "d1", accountId: "u2" });
    await done;
    expect(reloads).toEqual([1]);
    expect(storage.getItem(cachedIdentityKey)).toBeNull();
  });

  it("turns the fast start to lost when the background set-up finds the keys gone", async () => {
    const { done, screens } = await run({ cached: known, vault: "unlocked", deviceId: "d1", setUp: () => Promise.reject(new DeviceKeysLost()) });
    await done;
    await expect.poll(() => screens).toEqual(["chats", "lost"]);
  });

  it("says the account could not be loaded while the service is away", async () => {
    const { shown, stop } = await run({ vault: "unlocked", accountDown: true });
    await expect.poll(() => shown).toEqual([{ kind: "error", message: accountFailed, retry: "by-itself" }]);
    stop.abort();
  });

  it("signs out when the service says the session has ended", async () => {
    const { done, screens, signOuts } = await run({ vault: "unlocked", ended: true });
    await done;
    expect(signOuts).toEqual(["ended"]);
    expect(screens).toEqual([]);
  });

  // A credential store that does not answer is neither a broken device core nor a lost connection:
  // the screen says the saved login could not be read and offers to try again, nothing else.
  const unreadable = { kind: "error", message: savedLoginUnreadable, retry: "again" };
  const broken = { kind: "error", message: encryptionFailed, retry: "reload" };
  const offline = { kind: "error", message: accountFailed, retry: "by-itself" };
  it.each<[string, Case, object]>([
    ["the vault key of a known identity", { cached: known, vault: "store down" }, unreadable],
    ["the vault key of a start without a cached identity", { vault: "store down" }, unreadable],
    ["the refresh token", { vault: "unlocked", tokenStoreDown: true }, unreadable],
    ["the refresh token in the device set-up", { vault: "unlocked", setUp: storeDown }, unreadable],
    ["the device core", { cached: known, vault: "unlocked", deviceId: "d1", loadCore: () => Promise.reject(new Error("no module")) }, broken],
    ["the device set-up", { vault: "unlocked", setUp: () => Promise.reject(new Error("core")) }, broken],
    ["the service", { vault: "unlocked", accountDown: true }, offline],
  ])("a failure of %s ends on its own screen", async (_name, c, expected) => {
    const { done, shown, stop } = await run(c);
    await expect.poll(() => shown.at(-1)).toEqual(expected);
    stop.abort();
    await done;
  });

  it("reads the credential store once per start when it does not answer, leaving the next try to the user", async () => {
    const { done, shown, reads } = await run({ vault: "unlocked", tokenStoreDown: true });
    await done;
    expect([shown.length, reads()]).toEqual([1, 1]);
  });
});
