// A development page that the end-to-end tests drive over the DevTools protocol inside the real
// host: it runs the client platform on the host's own web engine (Chromium 102) against the
// development service. Never part of a release build.
import { Device, loadDeviceCore } from "@nalvek/core-loader";
import { unwrap } from "../../platform/api/client";
import { isApiError } from "../../platform/api/errors";
import { utf8 } from "../../platform/bytes";
import { accountStock } from "../../platform/device/setup";
import { TryLater } from "../../platform/device/steps";
import { pageLocks } from "../../platform/locks";
import { startPlatform } from "../../platform/start";
import type { RealtimeChannel } from "../../platform/realtime/channel";
import { LocalCache } from "../../platform/store/cache";
import { Vault } from "../../platform/store/vault";
import { saveDevice, storedEntries } from "../../platform/testing/saved-device";

interface Check {
  name: string;
  ok: boolean;
  detail?: string;
}

const log = (line: string) => {
  const target = document.getElementById("log");
  if (target) target.textContent += `\n${line}`;
};

const events: string[] = [];
let realtime: RealtimeChannel | null = null;

async function check(name: string, work: () => Promise<unknown>): Promise<Check> {
  try {
    const detail = await work();
    log(`ok ${name}`);
    return { name, ok: true, ...(detail === undefined ? {} : { detail: String(detail) }) };
  } catch (error) {
    const detail = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    log(`FAILED ${name}: ${detail}`);
    return { name, ok: false, detail };
  }
}

function expect(condition: boolean, what: string): void {
  if (!condition) throw new Error(what);
}

/** The platform's own checks on this engine. They use (and then wipe) the real local databases. */
async function selfTest(): Promise<Check[]> {
  const platform = await startPlatform();
  const windowVault = () =>
    new Vault({
      factory: indexedDB,
      locks: pageLocks(),
      hostKey: () => platform.bridge.vaultKey(),
      channel: new BroadcastChannel("cv-vault"),
      loadCore: loadDeviceCore,
    });
  const results: Check[] = [];
  results.push(
    await check("web locks and broadcast channel exist", async () =>
      expect(pageLocks() !== null && typeof BroadcastChannel === "function", "missing"),
    ),
  );
  results.push(
    await check("vault: two windows, two concurrent updates both survive, wipe reaches the other", async () => {
      const a = windowVault();
      await a.create("self-test", null);
      const b = windowVault();
      expect((await b.open("self-test")) === "unlocked", "second window did not open the vault");
      const add = (vault: Vault, chat: string) =>
        vault.update(async (record) => {
          await new Promise((resolve) => setTimeout(resolve, 10));
          return { record: { ...record, drafts: { ...record.drafts, [chat]: chat } }, result: null };
        });
      await Promise.all([add(a, "c1"), add(b, "c2")]);
      expect(
        Object.keys((await a.read()).drafts)
          .sort()
          .join() === "c1,c2",
        "an update was lost",
      );
      const wiped = new Promise((resolve) => b.onChange(resolve));
      await a.wipe();
      expect((await wiped) === "missing", "the other window was not told");
    }),
  );
  results.push(
    await check("cache: entries bound to their keys, last 50 kept", async () => {
      const cache = new LocalCache(indexedDB);
      const key = new Uint8Array(32).fill(4);
      await cache.writeChat(
        key,
        "c1",
        Array.from({ length: 80 }, (_, i) => i),
      );
      const kept = (await cache.readChat(key, "c1")) as number[] | null;
      expect(kept?.length === 50 && kept[0] === 30, "wrong entries kept");
      expect((await cache.readChat(new Uint8Array(32), "c1")) === null, "read under another history key");
      await cache.clear();
    }),
  );
  results.push(
    await check("device core: loads, and device steps save by outcome", async () => {
      await loadDeviceCore();
      const vault = windowVault();
      await vault.create("self-test", null);
      const created = Device.create(utf8("self-test"));
      await saveDevice(vault, created);
      created.free();
      const steps = platform.steps;
      const stepOn = (finish: () => Promise<never> | { result: null }) =>
        steps.withDevice(
          (device) => {
            device.keyPackages(1);
            return finish();
          },
          { store: vault },
        );
      const keyPackages = async () => (await storedEntries(indexedDB, "a/key-package/")).length;
      await stepOn(() => Promise.reject(new TryLater())).catch(() => undefined);
      expect((await keyPackages()) === 0, "TryLater saved the state");
      await stepOn(() => ({ result: null }));
      expect((await keyPackages()) === 1, "success did not save the state");
      await vault.wipe();
    }),
  );
  results.push(
    await check("host HTTP: an unauthenticated request answers 401 as ApiError", async () => {
      const failure = await unwrap(platform.session.apiClient().get("/v1/accounts/me")).catch((e: unknown) => e);
      expect(isApiError(failure, 401), `unexpected answer: ${String(failure)}`);
    }),
  );
  return results;
}

/**
 * Stores a test account's tokens in the host and creates its vault, as the sign-in page's login
 * finish does; the app shell then starts as after a real sign-in.
 */
async function signIn(account: { userId: string; refreshToken: string }, historyKey: number[] | null = null) {
  const platform = await startPlatform();
  await platform.bridge.storeTokens({ refreshToken: account.refreshToken });
  await platform.vault.create(account.userId, historyKey ? Uint8Array.from(historyKey) : null);
  return platform.vault.status();
}

/** Signs the page in with a test account's refresh token, creates the vault and sets up the device. */
async function setUp(account: { userId: string; refreshToken: string }) {
  const platform = await startPlatform();
  await platform.bridge.storeTokens({ refreshToken: account.refreshToken });
  await platform.vault.create(account.userId, null);
  const me = await platform.session.fetchMe();
  const device = await platform.setUpDevice(platform.vault, account.userId, null, accountStock);
  const record = await platform.vault.read();
  realtime = platform.realtime({ refreshPrivacy: () => undefined, typingIndicators: () => true });
  realtime.start({
    onInbox: (item) => events.push(item ? `inbox ${item.seq}` : "full read"),
    onTyping: (chatId, userId) => events.push(`typing ${chatId} ${userId}`),
    onOfficial: () => events.push("official"),
  });
  log(`set up ${device.deviceId}`);
  return { me, device, vaultStatus: platform.vault.status(), lastResortUploaded: record.lastResortUploaded };
}

declare global {
  interface Window {
    platformCheck?: { selfTest: typeof selfTest; signIn: typeof signIn; setUp: typeof setUp; events: () => string[] };
  }
}

window.platformCheck = { selfTest, signIn, setUp, events: () => [...events] };
