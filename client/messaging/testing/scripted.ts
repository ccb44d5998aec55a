// An engine over a scripted service, for unit tests of the parts that talk to it.
import { IDBFactory } from "fake-indexeddb";
import { Session } from "../../platform/api/session";
import { DeviceSteps } from "../../platform/device/steps";
import { LocalCache } from "../../platform/store/cache";
import { PersonaView } from "../../platform/store/persona-view";
import { Vault } from "../../platform/store/vault";
import { BridgeDouble } from "../../platform/testing/bridge-double";
import { MemoryLocks } from "../../platform/testing/memory-locks";
import { loadNodeCore } from "../../platform/testing/node-core";
import type { Handler } from "../../platform/testing/scripted-fetch";
import { scriptedFetch } from "../../platform/testing/scripted-fetch";
import { createMessaging } from "../engine";
import { TestClock } from "./devices";

export const me = "11111111-1111-4111-8111-111111111111";
export const peer = "22222222-2222-4222-8222-222222222222";
export const chatId = "33333333-3333-4333-8333-333333333333";

export async function scriptedEngine(handler: Handler, historyKey: Uint8Array | null = new Uint8Array(32).fill(9)) {
  const fetch = scriptedFetch(handler);
  const bridge = new BridgeDouble({ fetch });
  bridge.accessToken = "token";
  const factory = new IDBFactory();
  const locks = new MemoryLocks();
  const vault = new Vault({ factory, locks, hostKey: () => bridge.vaultKey(), channel: null, loadCore: loadNodeCore });
  await vault.create(me, historyKey);
  const session = new Session({ bridge, locks, storage: null, wipeLocal: () => vault.wipe() });
  const clock = new TestClock(1_700_000_000_000);
  const cache = new LocalCache(factory);
  const engine = createMessaging({
    vault,
    personaView: (id) => new PersonaView(vault, id),
    api: (persona) => ({ client: session.apiClient(persona), withSession: (call) => session.withSession(call) }),
    cache,
    steps: new DeviceSteps(loadNodeCore, vault),
    now: clock.now,
  });
  engine.runtime.startMessaging(me, "device-1");
  return { engine, vault, cache, clock, fetch, factory };
}
