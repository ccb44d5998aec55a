import { loadDeviceCore } from "@nalvek/core-loader";
import { Session } from "./api/session";
import { setUpDevice } from "./device/setup";
import type { IdentityApi, SetUpResult, StockRule } from "./device/setup";
import { DeviceSteps } from "./device/steps";
import type { HostBridge } from "./host/bridge";
import { connectHost } from "./host/connect";
import { pageLocks } from "./locks";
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

/** Connects to the host and builds the platform, once per page. */
export function startPlatform(): Promise<Platform> {
  started ??= connectHost().then(buildPlatform);
  started.catch(() => {
    started = null;
  });
  return started;
}

function buildPlatform(bridge: HostBridge): Platform {
  const locks = pageLocks();
  const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel(vaultChannelName) : null;
  const vault = new Vault({ factory: indexedDB, locks, hostKey: () => bridge.vaultKey(), channel });
  const cache = new LocalCache(indexedDB);
  const session = new Session({ bridge, locks, storage: window.localStorage, wipeLocal: () => vault.wipe() });
  const steps = new DeviceSteps(loadDeviceCore, vault);
  const identityApi = (personaId?: string | null): IdentityApi => ({
    client: session.apiClient(personaId),
    withSession: (call) => session.withSession(call),
  });

  return {
    bridge,
    session,
    vault,
    cache,
    steps,
    personaView: (personaId) => new PersonaView(vault, personaId),
    identityApi,
    setUpDevice: (store, identity, personaId, rule) => setUpDevice(loadDeviceCore, store, identity, identityApi(personaId), rule),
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
