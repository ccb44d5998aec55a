// One page of the client for engine tests and benchmarks, over whatever storage, locks and
// transport the environment gives (Node doubles, or the browser's own).
import { Session } from "../../platform/api/session";
import { accountStock, setUpDevice } from "../../platform/device/setup";
import type { SetUpResult, StockRule } from "../../platform/device/setup";
import { DeviceSteps } from "../../platform/device/steps";
import type { HostFetch } from "../../platform/host/fetch";
import type { HostSocketConnect } from "../../platform/host/socket";
import type { LockManagerLike } from "../../platform/locks";
import { LocalCache } from "../../platform/store/cache";
import { PersonaView } from "../../platform/store/persona-view";
import type { RecordStore } from "../../platform/store/vault";
import { Vault } from "../../platform/store/vault";
import { BridgeDouble } from "../../platform/testing/bridge-double";
import { createMessaging } from "../engine";
import type { Messaging } from "../engine";
import type { ReadOwnProfile } from "../receipts";
import type { HistoryEntry } from "../types";

/** A clock the test moves by hand; each reading is a millisecond later than the one before. */
export class TestClock {
  constructor(public time = Date.now()) {}
  now = () => this.time++;
  advance(ms: number): void {
    this.time += ms;
  }
}

export interface Login {
  userId: string;
  username: string;
  sessionId: string;
  refreshToken: string;
}

export interface Page {
  engine: Messaging;
  bridge: BridgeDouble;
  session: Session;
  /** The device set-up of one identity, as the platform offers it. */
  setUpDevice(store: RecordStore, identity: string, personaId: string | null, rule: StockRule): Promise<SetUpResult>;
  vault: Vault;
  locks: LockManagerLike;
  deviceId: string;
  userId: string;
  received: HistoryEntry[];
  /** Every request the page made, in order (method and path). */
  requests: string[];
}

export interface PageSetting {
  origin: string;
  fetch: HostFetch;
  connectSocket?: HostSocketConnect;
  loadCore: () => Promise<void>;
  factory: IDBFactory;
  locks: LockManagerLike;
  login: Login;
  historyKey: Uint8Array | null;
  clock?: TestClock;
  /** Wraps the page's transport (to stop a page at a chosen request). */
  transport?: (inner: HostFetch) => HostFetch;
  readOwnProfile?: ReadOwnProfile;
}

/** Opens (or creates) the vault, sets up the device and starts the engine. */
export async function openPage(setting: PageSetting): Promise<Page> {
  const { login, loadCore } = setting;
  const requests: string[] = [];
  const logged: HostFetch = (input, init) => {
    requests.push(`${init?.method ?? "GET"} ${new URL(String(input)).pathname}`);
    return setting.fetch(input, init);
  };
  const bridge = new BridgeDouble({
    apiOrigin: setting.origin,
    fetch: setting.transport ? setting.transport(logged) : logged,
    ...(setting.connectSocket ? { connectSocket: setting.connectSocket } : {}),
    refreshToken: login.refreshToken,
  });
  const storeTokens = bridge.storeTokens.bind(bridge);
  // Every refresh rotates the token; the next page of this login must use the newest.
  bridge.storeTokens = async (tokens) => {
    await storeTokens(tokens);
    if (tokens.refreshToken) login.refreshToken = tokens.refreshToken;
  };
  const { locks } = setting;
  const vault = new Vault({ factory: setting.factory, locks, hostKey: () => bridge.vaultKey(), channel: null, loadCore });
  if ((await vault.open(login.userId)) === "missing") await vault.create(login.userId, setting.historyKey);
  const session = new Session({ bridge, locks, storage: null, wipeLocal: () => vault.wipe() });
  const api = (persona: string | null) => ({
    client: session.apiClient(persona),
    withSession: <T>(call: () => Promise<T>) => session.withSession(call),
  });
  const { deviceId } = await setUpDevice(loadCore, vault, login.userId, api(null), accountStock);
  const engine = createMessaging({
    vault,
    personaView: (id) => new PersonaView(vault, id),
    api,
    cache: new LocalCache(setting.factory),
    steps: new DeviceSteps(loadCore, vault),
    ...(setting.clock ? { now: setting.clock.now } : {}),
    ...(setting.readOwnProfile ? { readOwnProfile: setting.readOwnProfile } : {}),
  });
  engine.startMessaging(login.userId, deviceId);
  const received: HistoryEntry[] = [];
  engine.runtime.bus.on("message", (entry) => void received.push(entry));
  const setUpIdentity = (store: RecordStore, identity: string, personaId: string | null, rule: StockRule) =>
    setUpDevice(loadCore, store, identity, api(personaId), rule);
  return { engine, bridge, session, setUpDevice: setUpIdentity, vault, locks, deviceId, userId: login.userId, received, requests };
}
