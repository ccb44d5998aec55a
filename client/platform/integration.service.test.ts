import { Device } from "@nalvek/core-loader/core";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { unwrap } from "./api/client";
import { Session } from "./api/session";
import { DeviceKeysLost, accountStock, setUpDevice } from "./device/setup";
import { RealtimeChannel } from "./realtime/channel";
import { Vault } from "./store/vault";
import { BridgeDouble } from "./testing/bridge-double";
import { startDevService } from "./testing/dev-service";
import type { DevService } from "./testing/dev-service";
import { MemoryLocks } from "./testing/memory-locks";
import { loadNodeCore } from "./testing/node-core";
import { nodeHostFetch, nodeSocketConnect } from "./testing/node-host";

let service: DevService;

beforeAll(async () => {
  service = await startDevService();
  await loadNodeCore();
}, 60_000);
afterAll(() => service?.stop());

interface DevAccount {
  userId: string;
  accessToken: string;
  refreshToken: string;
}

let accounts = 0;
async function devAccount(): Promise<DevAccount> {
  const answer = await nodeHostFetch(service.ca)(`${service.origin}/v1/dev/accounts`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ username: `client_${process.pid}_${accounts++}` }),
  });
  expect(answer.status).toBe(200);
  return (await answer.json()) as DevAccount;
}

/** One start of the client: a fresh page (no access token) over the same vault databases. */
function start(account: DevAccount, factory: IDBFactory) {
  const bridge = new BridgeDouble({
    apiOrigin: service.origin,
    fetch: nodeHostFetch(service.ca),
    connectSocket: nodeSocketConnect(service.ca),
    refreshToken: account.refreshToken,
  });
  const locks = new MemoryLocks();
  const vault = new Vault({ factory, locks, hostKey: () => bridge.vaultKey(), channel: null, loadCore: loadNodeCore });
  const session = new Session({ bridge, locks, storage: null, wipeLocal: () => vault.wipe() });
  const api = { client: session.apiClient(), withSession: session.withSession.bind(session) };
  // Every refresh rotates the refresh token; the next start must use the newest one.
  const keepToken = () => (account.refreshToken = bridge.refreshToken ?? account.refreshToken);
  return { bridge, vault, session, api, keepToken };
}

describe("against the development service", () => {
  it("sets up a new account's device, refills at 49 left, and notices a changed device id", async () => {
    const account = await devAccount();
    const factory = new IDBFactory();

    const first = start(account, factory);
    await first.vault.create(account.userId, null);
    const result = await setUpDevice(loadNodeCore, first.vault, account.userId, first.api, accountStock);
    first.keepToken();
    expect(result.keyPackagesLeft).toBe(100);
    expect(first.bridge.accessToken).not.toBeNull();
    const record = await first.vault.read();
    expect(record).toMatchObject({ deviceId: result.deviceId, lastResortUploaded: true });

    // Someone claims 51 of the packages (claims of one's own account are allowed), leaving 49.
    for (let i = 0; i < 51; i++) {
      await first.session.withSession(() => unwrap(first.api.client.post("/v1/devices/claim", { body: { userId: account.userId } })));
    }
    first.keepToken();

    const later = start(account, factory);
    expect(await later.vault.open(account.userId)).toBe("unlocked");
    const refill = await setUpDevice(loadNodeCore, later.vault, account.userId, later.api, accountStock);
    later.keepToken();
    expect(refill).toEqual({ deviceId: result.deviceId, keyPackagesLeft: 149 });

    // The packages the service holds belong to this device.
    const claimed = await later.session.withSession(() =>
      unwrap(
        later.api.client.post<{ devices: { deviceId: string; keyPackage: string }[] }>("/v1/devices/claim", { body: { userId: account.userId } }),
      ),
    );
    const device = Device.restoreParts((await later.vault.readWithDevice({})).device!.device, []);
    const keyPackage = Uint8Array.from(Buffer.from(claimed.devices[0]!.keyPackage, "base64url"));
    expect(device.keyPackageOwner(keyPackage)[1]).toEqual(device.signatureKey());
    device.free();

    await later.vault.update((r) => ({ record: { ...r, deviceId: "some-other-device" }, result: null }));
    await expect(setUpDevice(loadNodeCore, later.vault, account.userId, later.api, accountStock)).rejects.toBeInstanceOf(DeviceKeysLost);
    later.keepToken();
  });

  it("receives realtime events and reads the whole inbox again after a reconnect", async () => {
    const account = await devAccount();
    const { bridge, session, vault } = start(account, new IDBFactory());
    await vault.create(account.userId, null);
    const seen: string[] = [];
    const channel = new RealtimeChannel({
      apiOrigin: () => bridge.apiOrigin(),
      accessToken: () => bridge.currentAccessToken(),
      connectSocket: bridge.connectSocket,
      fetchMe: () => session.fetchMe(),
      clearReadCache: () => session.clearReadCache(),
      refreshPrivacy: () => undefined,
      typingIndicators: () => true,
      exportTypingSecret: () => Promise.reject(new Error("no chats here")),
    });
    const until = (count: number) => expect.poll(() => seen.length, { timeout: 10_000, interval: 20 }).toBeGreaterThanOrEqual(count);
    channel.start({
      onInbox: (item) => seen.push(item ? `item ${item.seq}` : "full read"),
      onTyping: () => undefined,
      onOfficial: () => seen.push("official"),
    });
    try {
      await until(2);
      expect(seen).toEqual(["full read", "official"]);
      const post = (path: string, body: unknown) =>
        nodeHostFetch(service.ca)(`${service.origin}${path}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(body),
        });
      await post("/v1/dev/official", { text: "Hello from the service" });
      await until(3);
      expect(seen[2]).toBe("official");
      await post("/v1/dev/realtime/reset", { userId: account.userId });
      await until(5);
      expect(seen.slice(3)).toEqual(["full read", "official"]);
    } finally {
      channel.stop();
    }
  });
});
