import { loadDeviceCore } from "@nalvek/core-loader";
import { Session } from "./api/session";
import { setUpDevice } from "./device/setup";
import type { IdentityApi, SetUpResult, StockRule } from "./device/setup";
import { DeviceSteps } from "./device/steps";
import type { LoadCore } from "./device/steps";
import type { HostBridge } from "./host/bridge";
import { connectHost } from "./host/connect";
import { pageLocks } from "./locks";
import type { LockManagerLike } from "./locks";
import { RealtimeChannel } from "./realtime/channel";
import { typingSecretFrom } from "./realtime/typing-secret";
import { LocalCache } from "./store/cache";
import { PersonaView } from "./store/persona-view";
import { Vault, vaultChannelName } from "./store/vault";
import type { RecordStore } from "./store/vault";

/** What the messaging engine supplies to the realtime channel. */
export interface RealtimeHooks {
  refreshPrivacy: (force: boolean) => unknown;
  typingIndicators: () => boolean;
}

/** The client platform of one page: host bridge, session, local store, device steps. */
export interface Platform {
  bridge: HostBridge;
  /** Asks the host for the vault key now, so that opening the vault later need not wait for the keychain. */
  warmVaultKey(): void;
  session: Session;
  vault: Vault;
  cache: LocalCache;
  steps: DeviceSteps;
  personaView(personaId: string): RecordStore;
  identityApi(personaId?: string | null): IdentityApi;
  setUpDevice(store: RecordStore, identity: string, personaId: string | null, rule: StockRule): Promise<SetUpResult>;
  realtime(hooks: RealtimeHooks): RealtimeChannel;
}

let started: Promise<Platform> | null = null;

/** Loads the device core module (once per page; a later call joins or reuses the load). */
export const loadCore = (): Promise<void> => loadDeviceCore();

/** Where a page keeps its data, how it reaches its other windows, and how it loads the device core. */
export interface PageEnvironment {
  factory: IDBFactory;
  locks: LockManagerLike | null;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  /** The "cv-vault" broadcast channel; null where there is none. */
  channel: BroadcastChannel | null;
  loadCore: LoadCore;
}

/** Connects to the host and builds the platform, once per page. */
export function startPlatform(): Promise<Platform> {
  started ??= connectHost().then((bridge) =>
    createPlatform(bridge, {
      factory: indexedDB,
      locks: pageLocks(),
      storage: window.localStorage,
      channel: typeof BroadcastChannel === "function" ? new BroadcastChannel(vaultChannelName) : null,
      loadCore: loadDeviceCore,
    }),
  );
  started.catch(() => {
    started = null;
  });
  return started;
}

/** The platform over a host bridge and a page environment (the page's own, or a test's). */
export function createPlatform(bridge: HostBridge, environment: PageEnvironment): Platform {
  const { factory, locks, channel, loadCore } = environment;
  // The host answers the same vault key for as long as it runs, so one answer serves the page; a
  // failed one is asked again.
  let vaultKey: Promise<CryptoKey> | null = null;
  const hostKey = () =>
    (vaultKey ??= bridge.vaultKey().catch((failure: unknown) => {
      vaultKey = null;
      throw failure;
    }));
  const vault = new Vault({ factory, locks, hostKey, channel, loadCore });
  const cache = new LocalCache(factory);
  const session = new Session({ bridge, locks, storage: environment.storage, wipeLocal: () => vault.wipe() });
  const steps = new DeviceSteps(loadCore, vault);
  const identityApi = (personaId?: string | null): IdentityApi => ({
    client: session.apiClient(personaId),
    withSession: (call) => session.withSession(call),
  });

  return {
    bridge,
    warmVaultKey: () => void hostKey().catch(() => undefined),
    session,
    vault,
    cache,
    steps,
    personaView: (personaId) => new PersonaView(vault, personaId),
    identityApi,
    setUpDevice: (store, identity, personaId, rule) => setUpDevice(loadCore, store, identity, identityApi(personaId), rule),
    realtime(hooks) {
      const realtime = new RealtimeChannel({
        apiOrigin: () => bridge.apiOrigin(),
        accessToken: () => bridge.currentAccessToken(),
        connectSocket: bridge.connectSocket,
        fetchMe: () => session.fetchMe(),
        clearReadCache: () => session.clearReadCache(),
        refreshPrivacy: hooks.refreshPrivacy,
        typingIndicators: hooks.typingIndicators,
        exportTypingSecret: typingSecretFrom(steps),
      });
      vault.onChange((status) => {
        if (status !== "unlocked") realtime.dropTypingKeys();
      });
      return realtime;
    },
  };
}
