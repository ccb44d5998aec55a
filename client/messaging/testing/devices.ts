// Simulated devices for engine tests against the development service: each has its own storage,
// locks and host double, as separate pages of separate computers would.
import { IDBFactory } from "fake-indexeddb";
import { Session } from "../../platform/api/session";
import { unwrap } from "../../platform/api/client";
import { accountStock, setUpDevice } from "../../platform/device/setup";
import type { SetUpResult, StockRule } from "../../platform/device/setup";
import type { RecordStore } from "../../platform/store/vault";
import { DeviceSteps } from "../../platform/device/steps";
import { LocalCache } from "../../platform/store/cache";
import { PersonaView } from "../../platform/store/persona-view";
import { Vault } from "../../platform/store/vault";
import { BridgeDouble } from "../../platform/testing/bridge-double";
import type { DevService } from "../../platform/testing/dev-service";
import { MemoryLocks } from "../../platform/testing/memory-locks";
import { loadNodeCore } from "../../platform/testing/node-core";
import { nodeHostFetch, nodeSocketConnect } from "../../platform/testing/node-host";
import type { HostFetch } from "../../platform/host/fetch";
import { createMessaging } from "../engine";
import type { Messaging } from "../engine";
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

export class DevControls {
  constructor(readonly service: DevService) {}

  private async post<T>(path: string, body: unknown, method = "POST"): Promise<T> {
    const answer = await nodeHostFetch(this.service.ca)(`${this.service.origin}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`${path}: ${answer.status} ${await answer.text()}`);
    const text = await answer.text();
    return (text ? JSON.parse(text) : undefined) as T;
  }

  account(username: string): Promise<Login> {
    return this.post<Login>("/v1/dev/accounts", { username });
  }

  async anotherLogin(of: Login): Promise<Login> {
    const login = await this.post<Omit<Login, "username">>(`/v1/dev/accounts/${of.userId}/sessions`, {});
    return { ...login, username: of.username };
  }

  connect(a: Login, b: Login): Promise<void> {
    return this.post("/v1/dev/connections", { userIds: [a.userId, b.userId] });
  }

  autoDelete(chatId: string, seconds: number): Promise<void> {
    return this.post(`/v1/dev/chats/${chatId}/auto-delete`, { seconds }, "PUT");
  }

  faults(rules: unknown[]): Promise<void> {
    return this.post("/v1/dev/faults", { rules }, "PUT");
  }
}

/** The storage of one simulated computer; it outlives the pages (engines) started on it. */
export class Computer {
  readonly factory = new IDBFactory();
  constructor(
    readonly login: Login,
    readonly historyKey: Uint8Array,
  ) {}
}

export interface Page {
  engine: Messaging;
  /** The device set-up of one identity, as the platform offers it. */
  setUpDevice(store: RecordStore, identity: string, personaId: string | null, rule: StockRule): Promise<SetUpResult>;
  vault: Vault;
  locks: MemoryLocks;
  deviceId: string;
  userId: string;
  received: HistoryEntry[];
  /** Every request the page made, in order (method and path). */
  requests: string[];
}

export interface PageOptions {
  clock?: TestClock;
  /** The locks of the origin, when the page is a second window beside another one. */
  locks?: MemoryLocks;
  /** Wraps the page's transport (to stop a page at a chosen request). */
  transport?: (inner: HostFetch) => HostFetch;
}

/** Starts a page on the computer: opens (or creates) its vault, sets up the device, starts the engine. */
export async function startPage(service: DevService, computer: Computer, options: PageOptions = {}): Promise<Page> {
  const requests: string[] = [];
  const inner = nodeHostFetch(service.ca);
  const logged: HostFetch = (input, init) => {
    requests.push(`${init?.method ?? "GET"} ${new URL(String(input)).pathname}`);
    return inner(input, init);
  };
  const bridge = new BridgeDouble({
    apiOrigin: service.origin,
    fetch: options.transport ? options.transport(logged) : logged,
    connectSocket: nodeSocketConnect(service.ca),
    refreshToken: computer.login.refreshToken,
  });
  const origStore = bridge.storeTokens.bind(bridge);
  bridge.storeTokens = async (tokens) => {
    await origStore(tokens);
    if (tokens.refreshToken) computer.login.refreshToken = tokens.refreshToken;
  };
  const locks = options.locks ?? new MemoryLocks();
  const vault = new Vault({ factory: computer.factory, locks, hostKey: () => bridge.vaultKey(), channel: null });
  if ((await vault.open(computer.login.userId)) === "missing") await vault.create(computer.login.userId, computer.historyKey);
  const session = new Session({ bridge, locks, storage: null, wipeLocal: () => vault.wipe() });
  const api = () => ({ client: session.apiClient(), withSession: <T>(call: () => Promise<T>) => session.withSession(call) });
  const steps = new DeviceSteps(loadNodeCore, vault);
  const { deviceId } = await setUpDevice(loadNodeCore, vault, computer.login.userId, api(), accountStock);
  const engine = createMessaging({
    vault,
    personaView: (id) => new PersonaView(vault, id),
    api: (persona) => ({ client: session.apiClient(persona), withSession: (call) => session.withSession(call) }),
    cache: new LocalCache(computer.factory),
    steps,
    ...(options.clock ? { now: options.clock.now } : {}),
  });
  engine.startMessaging(computer.login.userId, deviceId);
  const received: HistoryEntry[] = [];
  engine.runtime.bus.on("message", (entry) => void received.push(entry));
  const setUpIdentity = (store: RecordStore, identity: string, personaId: string | null, rule: StockRule) =>
    setUpDevice(loadNodeCore, store, identity, { client: session.apiClient(personaId), withSession: (call) => session.withSession(call) }, rule);
  return { engine, setUpDevice: setUpIdentity, vault, locks, deviceId, userId: computer.login.userId, received, requests };
}

/** Ends a login on the service (its device leaves every chat). */
export async function logOut(service: DevService, computer: Computer): Promise<void> {
  const bridge = new BridgeDouble({ apiOrigin: service.origin, fetch: nodeHostFetch(service.ca), refreshToken: computer.login.refreshToken });
  const session = new Session({ bridge, locks: null, storage: null, wipeLocal: async () => undefined });
  await session.withSession(() => unwrap(session.apiClient().post("/v1/auth/logout", { body: { reason: "user" } })));
}
