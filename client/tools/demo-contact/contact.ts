// The demo contact: one account run by the client's own engine in this Node process, against a
// development service. Its stores live in memory (fake-indexeddb) and go to its state file after
// every write, so that it keeps its device, its chats and its session from one run to the next.
import { Session } from "../../platform/api/session";
import { SignedOut } from "../../platform/api/errors";
import { randomBytes } from "../../platform/bytes";
import { accountStock, setUpDevice } from "../../platform/device/setup";
import { DeviceSteps } from "../../platform/device/steps";
import { pageEvents } from "../../platform/events";
import { RealtimeChannel } from "../../platform/realtime/channel";
import { LocalCache } from "../../platform/store/cache";
import { PersonaView } from "../../platform/store/persona-view";
import { Vault } from "../../platform/store/vault";
import { BridgeDouble } from "../../platform/testing/bridge-double";
import { MemoryLocks } from "../../platform/testing/memory-locks";
import { loadNodeCore } from "../../platform/testing/node-core";
import { nodeHostFetch, nodeSocketConnect } from "../../platform/testing/node-host";
import { createMessaging } from "../../messaging/engine";
import type { InboxItem } from "../../messaging/inbox/apply";
import { Echo, describe } from "./echo";
import { factoryFrom, imageOf, watchWrites } from "./snapshot";
import type { DemoState, SavedLogin } from "./state-file";
import { readState, writeState } from "./state-file";

export const demoUsername = "echo";
const deviceName = "Demo contact";

export interface DemoContactSetting {
  origin: string;
  ca: Buffer;
  statePath: string;
  report: (line: string) => void;
}

export interface DemoContact {
  /** Ends the contact after its last answer; its state is saved. */
  stop(): Promise<void>;
}

/** The service could not make or sign in the demo account. */
export class DemoSignUpFailed extends Error {
  override name = "DemoSignUpFailed";
}

async function devCall(setting: DemoContactSetting, path: string, body: object): Promise<SavedLogin> {
  const answer = await nodeHostFetch(setting.ca)(`${setting.origin}${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ deviceName, ...body }),
  });
  const json = (await answer.json().catch(() => null)) as (SavedLogin & { error?: { message?: string } }) | null;
  if (answer.status === 409) {
    throw new DemoSignUpFailed(`@${demoUsername} already has an account in this service, but its saved state (${setting.statePath}) is gone`);
  }
  if (!answer.ok || !json) throw new DemoSignUpFailed(`${path}: ${answer.status} ${json?.error?.message ?? ""}`.trim());
  return { userId: json.userId, username: demoUsername, sessionId: json.sessionId, refreshToken: json.refreshToken };
}

/** Saves the state after each change, one write at a time; the newest change is always saved last. */
class StateSaver {
  private writing: Promise<void> = Promise.resolve();
  private pending = false;

  constructor(
    private readonly path: string,
    private readonly state: () => Promise<DemoState>,
    private readonly report: (line: string) => void,
  ) {}

  changed(): void {
    if (this.pending) return;
    this.pending = true;
    this.writing = this.writing.then(async () => {
      this.pending = false;
      try {
        writeState(this.path, await this.state());
      } catch (failure) {
        this.report(`could not save its state: ${describe(failure)}`);
      }
    });
  }

  saved(): Promise<void> {
    return this.writing;
  }
}

/** Starts the contact from its saved state, or signs it up (or in again) first. */
export async function startDemoContact(setting: DemoContactSetting): Promise<DemoContact> {
  await loadNodeCore();
  const saved = readState(setting.statePath);
  try {
    return await run(setting, saved ?? fresh(setting, await devCall(setting, "/v1/dev/accounts", { username: demoUsername })));
  } catch (failure) {
    if (!(failure instanceof SignedOut) || !saved) throw failure;
    // Its session ended while it was away: a new session of the same account, with a new device.
    setting.report("its session had ended; signed in again");
    const login = await devCall(setting, `/v1/dev/accounts/${encodeURIComponent(saved.login.userId)}/sessions`, {});
    return run(setting, fresh(setting, login, saved.historyKey));
  }
}

function fresh(setting: DemoContactSetting, login: SavedLogin, historyKey: Uint8Array = randomBytes(32)): DemoState {
  const state = { login, historyKey, vaultKey: randomBytes(32), databases: [] };
  writeState(setting.statePath, state);
  return state;
}

async function run(setting: DemoContactSetting, state: DemoState): Promise<DemoContact> {
  const { report } = setting;
  const login = { ...state.login };
  const factory = await factoryFrom(state.databases);
  const saver = new StateSaver(setting.statePath, async () => ({ ...state, login: { ...login }, databases: await imageOf(factory) }), report);
  watchWrites(factory, () => saver.changed());

  const locks = new MemoryLocks();
  const bridge = new BridgeDouble({
    apiOrigin: setting.origin,
    fetch: nodeHostFetch(setting.ca),
    connectSocket: nodeSocketConnect(setting.ca),
    refreshToken: login.refreshToken,
    vaultKey: state.vaultKey,
  });
  const storeTokens = bridge.storeTokens.bind(bridge);
  // Every refresh rotates the token: the next run must present the newest one.
  bridge.storeTokens = async (tokens) => {
    await storeTokens(tokens);
    if (tokens.refreshToken) {
      login.refreshToken = tokens.refreshToken;
      saver.changed();
    }
  };
  const vault = new Vault({ factory, locks, hostKey: () => bridge.vaultKey(), channel: null, loadCore: loadNodeCore });
  if ((await vault.open(login.userId)) === "missing") await vault.create(login.userId, state.historyKey);
  // An ended session leaves the saved state alone: the next start signs in anew from it.
  const session = new Session({ bridge, locks, storage: null, wipeLocal: async () => undefined });
  const api = () => ({ client: session.apiClient(null), withSession: <T>(call: () => Promise<T>) => session.withSession(call) });
  let deviceId: string;
  try {
    ({ deviceId } = await setUpDevice(loadNodeCore, vault, login.userId, api(), accountStock));
  } catch (failure) {
    await saver.saved();
    throw failure;
  }
  const steps = new DeviceSteps(loadNodeCore, vault);
  const engine = createMessaging({ vault, personaView: (id) => new PersonaView(vault, id), api, cache: new LocalCache(factory), steps });
  engine.startMessaging(login.userId, deviceId);

  const echo = new Echo(engine, report);
  const stopEcho = echo.start();
  const realtime = new RealtimeChannel({
    apiOrigin: () => bridge.apiOrigin(),
    accessToken: () => bridge.currentAccessToken(),
    connectSocket: bridge.connectSocket,
    fetchMe: () => session.fetchMe(),
    clearReadCache: () => session.clearReadCache(),
    refreshPrivacy: (force) => engine.privacy.refreshPrivacy(force),
    typingIndicators: () => false,
    exportTypingSecret: () => Promise.reject(new Error("the demo contact reads no typing")),
  });
  realtime.start({
    onInbox: (item, prev) => {
      const pushed = item ? ({ ...item, prev: prev ?? 0 } as unknown as InboxItem) : undefined;
      void engine.inbox.pullInbox(pushed).catch((failure: unknown) => report(`could not read its inbox: ${describe(failure)}`));
    },
    onTyping: () => undefined,
  });
  const onSignedOut = () => report("its session ended; start it again to sign in anew");
  pageEvents.addEventListener("cv-signed-out", onSignedOut);
  report(`@${demoUsername} is ready`);

  return {
    async stop() {
      realtime.stop();
      stopEcho();
      pageEvents.removeEventListener("cv-signed-out", onSignedOut);
      await engine.runtime.settled();
      await echo.idle();
      await engine.runtime.settled();
      await saver.saved();
    },
  };
}
