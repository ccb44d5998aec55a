import { CoreFailure, Device } from "@nalvek/core-loader/core";
import { IDBFactory } from "fake-indexeddb";
import { beforeAll, describe, expect, it } from "vitest";
import { fromBase64Url, randomBytes, utf8 } from "../bytes";
import { Session } from "../api/session";
import { BridgeDouble } from "../testing/bridge-double";
import { MemoryLocks } from "../testing/memory-locks";
import { loadNodeCore } from "../testing/node-core";
import { saveDevice, storedEntries } from "../testing/saved-device";
import { apiError, json, scriptedFetch } from "../testing/scripted-fetch";
import type { Handler } from "../testing/scripted-fetch";
import { StoppingFactory } from "../testing/stopping-idb";
import { PersonaView } from "../store/persona-view";
import { Vault } from "../store/vault";
import type { RecordStore } from "../store/vault";
import { DeviceKeysLost, accountStock, personaStock, setUpDevice } from "./setup";
import { DeviceNotSetUp, DeviceSteps, TryLater } from "./steps";

beforeAll(loadNodeCore);

async function newVault(factory: IDBFactory = new IDBFactory()): Promise<Vault> {
  const vault = new Vault({
    factory,
    locks: new MemoryLocks(),
    hostKey: () => crypto.subtle.importKey("raw", new Uint8Array(32), "AES-GCM", false, ["encrypt", "decrypt"]),
    channel: null,
    loadCore: loadNodeCore,
  });
  await vault.create("user-1", null);
  return vault;
}

/** A vault over its own database, so that a test can look at what is stored. */
async function vaultWithDatabase() {
  const factory = new IDBFactory();
  const vault = await newVault(factory);
  /** The stored entries as text (sealed bytes in hex). */
  const stored = async () =>
    new Map(
      (await storedEntries(factory)).map(([key, value]) => [
        key,
        value instanceof Uint8Array ? Buffer.from(value).toString("hex") : JSON.stringify(value),
      ]),
    );
  const keyPackages = async () => [...(await stored()).keys()].filter((key) => key.startsWith("a/key-package/")).length;
  return { factory, vault, stored, keyPackages };
}

async function withDevice(store: RecordStore, identity = "user-1"): Promise<void> {
  const device = Device.create(utf8(identity));
  await saveDevice(store, device);
  device.free();
  await store.update((record) => ({ record: { ...record, inboxSeq: 7 }, result: null }));
}

/** The identity's device restored from its device part (no group, no key package loaded). */
async function restored(store: RecordStore): Promise<Device> {
  const { device } = await store.readWithDevice({});
  return Device.restoreParts(device!.device, []);
}

describe("device steps", () => {
  it("fails with device not set up without calling the operation", async () => {
    const vault = await newVault();
    const steps = new DeviceSteps(loadNodeCore, vault);
    let called = false;
    const run = steps.withDevice(() => {
      called = true;
      return { result: 1 };
    });
    await expect(run).rejects.toBeInstanceOf(DeviceNotSetUp);
    await expect(run).rejects.toThrow("device not set up");
    await expect(steps.withDeviceReadOnly(() => 1)).rejects.toThrow("device not set up");
    expect(called).toBe(false);
  });

  it.each([
    ["success with inboxSeq", (d: Device) => ({ result: d.keyPackages(1).length, inboxSeq: 9 }), { saved: true, inboxSeq: 9 }],
    ["success without inboxSeq", (d: Device) => ({ result: d.keyPackages(1).length }), { saved: true, inboxSeq: 7 }],
    [
      "TryLater",
      (d: Device) => {
        d.keyPackages(1);
        throw new TryLater(new Error("inbox not read yet"));
      },
      { saved: false, inboxSeq: 7 },
    ],
    [
      "another failure",
      (d: Device) => {
        d.keyPackages(1);
        throw new Error("post failed");
      },
      { saved: true, inboxSeq: 7 },
    ],
  ])("%s", async (_name, operation, expected) => {
    const { vault, stored, keyPackages } = await vaultWithDatabase();
    await withDevice(vault);
    const before = await stored();
    await new DeviceSteps(loadNodeCore, vault).withDevice(operation).catch(() => undefined);
    expect((await vault.read()).inboxSeq).toBe(expected.inboxSeq);
    if (expected.saved) expect(await keyPackages()).toBe(1);
    else expect(await stored()).toEqual(before);
  });

  it("keeps changes the operation made to the record", async () => {
    const vault = await newVault();
    await withDevice(vault);
    await new DeviceSteps(loadNodeCore, vault).withDevice(async (_d, record) => {
      record.drafts["c1"] = "hello";
      record.marks.set("c1", { read: 4 });
      return { result: null };
    });
    const record = await vault.read();
    expect(record.drafts).toEqual({ c1: "hello" });
    expect(await record.marks.get("c1")).toEqual({ read: 4 });
  });

  it("loads only the groups it names, and writes back only the parts that changed", async () => {
    const { vault, stored } = await vaultWithDatabase();
    await withDevice(vault);
    const steps = new DeviceSteps(loadNodeCore, vault);
    const groups = [randomBytes(16), randomBytes(16), randomBytes(16)];
    await steps.withDevice((d) => ({ result: groups.forEach((id) => d.createGroup(id)) }), { groups });
    const before = await stored();
    const [first, second] = groups as [Uint8Array, Uint8Array];
    await steps.withDevice(
      (d) => {
        d.encrypt(first, utf8("hello"));
        expect(() => d.epoch(second)).toThrow(new CoreFailure("the group was not loaded for this operation"));
        return { result: null };
      },
      { groups: [first] },
    );
    const after = await stored();
    expect([...after.keys()].filter((key) => after.get(key) !== before.get(key))).toEqual([`a/group/${Buffer.from(first).toString("hex")}`]);
    await steps.withDevice((d) => ({ result: d.forgetGroup(second) }), { groups: [second] });
    expect((await stored()).has(`a/group/${Buffer.from(second).toString("hex")}`)).toBe(false);
    expect(await steps.withDeviceReadOnly((d) => d.epoch(first), { groups: [first] })).toBe(0);
  });

  it("frees the device in every outcome", async () => {
    const vault = await newVault();
    await withDevice(vault);
    const steps = new DeviceSteps(loadNodeCore, vault);
    const seen: Device[] = [];
    await steps.withDevice((d) => (seen.push(d), { result: null }));
    await steps.withDevice((d) => (seen.push(d), Promise.reject(new TryLater("x")))).catch(() => undefined);
    await steps.withDeviceReadOnly((d) => seen.push(d));
    for (const device of seen) expect(() => device.exportState()).toThrow();
  });

  it("checkpoint saves a running step's device at once, writes a part once, and ignores other devices", async () => {
    const inner = new IDBFactory();
    const writes = new StoppingFactory(inner);
    const vault = await newVault(writes.factory);
    await withDevice(vault);
    const group = randomBytes(16);
    const steps = new DeviceSteps(loadNodeCore, vault);
    await steps.withDevice((d) => ({ result: d.createGroup(group) }), { groups: [group] });
    const keyPackages = async () => (await storedEntries(inner, "a/key-package/")).length;

    const outside = await restored(vault);
    outside.keyPackages(1);
    await steps.checkpoint(outside);
    outside.free();
    expect(await keyPackages()).toBe(0);

    writes.arm(Infinity);
    let checkpointed = 0;
    await steps
      .withDevice(
        async (d) => {
          d.encrypt(group, utf8("sent"));
          d.keyPackages(1);
          await steps.checkpoint(d);
          checkpointed = await keyPackages();
          throw new Error("post failed");
        },
        { groups: [group] },
      )
      .catch(() => undefined);
    expect(checkpointed).toBe(1);
    // The checkpoint wrote the group and the package; the save after the failure found nothing new.
    expect(writes.transactions).toEqual([2]);
  });

  it("TryLater takes the wrapped error's message, or a default", () => {
    expect(new TryLater(new Error("lookup failed"))).toMatchObject({ name: "TryLater", message: "lookup failed" });
    expect(new TryLater("nope").message).toBe("try again later");
  });

  it("the read-only step saves nothing", async () => {
    const { vault, stored } = await vaultWithDatabase();
    await withDevice(vault);
    const before = await stored();
    const count = await new DeviceSteps(loadNodeCore, vault).withDeviceReadOnly((d) => d.keyPackages(2).length);
    expect(count).toBe(2);
    expect(await stored()).toEqual(before);
  });
});

/** A device service in memory: registrations, a stock count, and every upload. */
function deviceService(start: { remaining?: number; registered?: string | null } = {}) {
  let remaining = start.remaining ?? 0;
  let registered = start.registered ?? null;
  const uploads: { keyPackages: string[]; lastResort?: string }[] = [];
  const handler: Handler = (request) => {
    const body = request.body as Record<string, unknown> | undefined;
    switch (`${request.method} ${request.path}`) {
      case "GET /v1/devices/me":
        return registered ? json({ deviceId: registered }) : apiError(404, "device_not_registered");
      case "POST /v1/devices":
        registered = "dev-1";
        return json({ deviceId: registered });
      case "GET /v1/devices/key-packages/count":
        return json({ remaining });
      case "POST /v1/devices/key-packages": {
        const upload = body as { keyPackages: string[]; lastResort?: string };
        uploads.push(upload);
        remaining += upload.keyPackages.length;
        return json({ remaining });
      }
      default:
        return apiError(404, "not_found");
    }
  };
  return {
    handler,
    uploads,
    setRemaining: (n: number) => (remaining = n),
    setRegistered: (id: string | null) => (registered = id),
  };
}

function apiFor(handler: Handler) {
  const transport = scriptedFetch(handler);
  const bridge = new BridgeDouble({ fetch: transport });
  bridge.accessToken = "a";
  const session = new Session({ bridge, locks: null, storage: null, wipeLocal: async () => {} });
  return { api: { client: session.apiClient(), withSession: session.withSession.bind(session) }, transport };
}

describe("device set-up", () => {
  it("first start: creates, saves and registers the device, uploads 100 packages and one last-resort package", async () => {
    const { vault, keyPackages } = await vaultWithDatabase();
    const service = deviceService();
    const { api, transport } = apiFor(service.handler);
    const result = await setUpDevice(loadNodeCore, vault, "user-1", api, accountStock);
    // Each package's private keys saved as a part of its own, the last-resort one included.
    expect(await keyPackages()).toBe(101);
    expect(result).toEqual({ deviceId: "dev-1", keyPackagesLeft: 100 });
    expect(service.uploads).toHaveLength(1);
    expect(service.uploads[0]!.keyPackages).toHaveLength(100);
    expect(service.uploads[0]!.lastResort).toBeTypeOf("string");
    const record = await vault.read();
    expect(record).toMatchObject({ deviceId: "dev-1", lastResortUploaded: true });

    const registration = transport.seen.find((r) => r.path === "/v1/devices")!.body as { signatureKey: string; credential: string };
    const device = await restored(vault);
    expect(fromBase64Url(registration.signatureKey)).toEqual(device.signatureKey());
    expect(fromBase64Url(registration.credential)).toEqual(device.credential());
    const [identity] = device.keyPackageOwner(fromBase64Url(service.uploads[0]!.keyPackages[0]!));
    expect(identity).toEqual(utf8("user-1"));
    device.free();
  });

  it.each([
    ["account, 60 left", accountStock, 60, true, null],
    ["account, 49 left", accountStock, 49, true, { ordinary: 100, lastResort: false }],
    ["account, 75 left, no last-resort yet", accountStock, 75, false, { ordinary: 0, lastResort: true }],
    ["profile, 2 left", personaStock, 2, true, { ordinary: 10, lastResort: false }],
    ["profile, 3 left", personaStock, 3, true, null],
  ])("later start (%s)", async (_name, rule, left, lastResortUploaded, upload) => {
    const vault = await newVault();
    await withDevice(vault);
    await vault.update((record) => ({ record: { ...record, deviceId: "dev-1", lastResortUploaded }, result: null }));
    const service = deviceService({ remaining: left, registered: "dev-1" });
    const { api, transport } = apiFor(service.handler);
    const result = await setUpDevice(loadNodeCore, vault, "user-1", api, rule);
    expect(transport.seen.some((r) => r.path === "/v1/devices" && r.method === "POST")).toBe(false);
    if (upload === null) {
      expect(service.uploads).toEqual([]);
      expect(result.keyPackagesLeft).toBe(left);
    } else {
      expect(service.uploads).toHaveLength(1);
      expect(service.uploads[0]!.keyPackages).toHaveLength(upload.ordinary);
      expect("lastResort" in service.uploads[0]!).toBe(upload.lastResort);
      expect(result.keyPackagesLeft).toBe(left + upload.ordinary);
    }
    expect((await vault.read()).lastResortUploaded).toBe(true);
  });

  it.each([
    ["another device id", "dev-2"],
    ["device_not_registered", null],
  ])("%s on /v1/devices/me gives DeviceKeysLost and makes no packages", async (_name, registered) => {
    const { vault, stored } = await vaultWithDatabase();
    await withDevice(vault);
    await vault.update((record) => ({ record: { ...record, deviceId: "dev-1" }, result: null }));
    const before = await stored();
    const service = deviceService({ registered });
    const { api } = apiFor(service.handler);
    const failure = await setUpDevice(loadNodeCore, vault, "user-1", api, accountStock).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DeviceKeysLost);
    expect(failure).toMatchObject({ name: "DeviceKeysLost", message: "This device’s keys are missing. Log in again." });
    expect(service.uploads).toEqual([]);
    expect(await stored()).toEqual(before);
  });

  it("device_keys_differ on registration gives DeviceKeysLost", async () => {
    const vault = await newVault();
    const { api } = apiFor((r) => (r.path === "/v1/devices" ? apiError(409, "device_keys_differ") : json({})));
    await expect(setUpDevice(loadNodeCore, vault, "user-1", api, accountStock)).rejects.toBeInstanceOf(DeviceKeysLost);
  });

  it("a failed upload keeps the saved state and tries a new last-resort package next time", async () => {
    const vault = await newVault();
    const service = deviceService();
    let failUpload = true;
    const { api } = apiFor((r) => (r.path === "/v1/devices/key-packages" && failUpload ? apiError(503, "busy") : service.handler(r)));
    await expect(setUpDevice(loadNodeCore, vault, "user-1", api, accountStock)).rejects.toMatchObject({ status: 503 });
    expect(await vault.read()).toMatchObject({ deviceId: "dev-1", lastResortUploaded: false });
    failUpload = false;
    await setUpDevice(loadNodeCore, vault, "user-1", api, accountStock);
    expect(service.uploads[0]).toMatchObject({ lastResort: expect.any(String) });
    expect((await vault.read()).lastResortUploaded).toBe(true);
  });

  it("an answer without deviceId stores the empty text, which registers again next time", async () => {
    const vault = await newVault();
    let registrations = 0;
    const { api } = apiFor((r) => {
      if (r.path === "/v1/devices" && r.method === "POST") return registrations++ === 0 ? json({}) : json({ deviceId: "dev-9" });
      return json({ remaining: 100 });
    });
    expect(await setUpDevice(loadNodeCore, vault, "user-1", api, accountStock)).toMatchObject({ deviceId: "" });
    expect((await vault.read()).deviceId).toBe("");
    expect(await setUpDevice(loadNodeCore, vault, "user-1", api, accountStock)).toMatchObject({ deviceId: "dev-9" });
  });

  it("sets up an anonymous profile in its persona view with its own identity", async () => {
    const vault = await newVault();
    const view = new PersonaView(vault, "persona-7");
    const service = deviceService();
    const { api } = apiFor(service.handler);
    const result = await setUpDevice(loadNodeCore, view, "persona-7", api, personaStock);
    expect(result.keyPackagesLeft).toBe(10);
    expect((await vault.readWithDevice({})).device).toBeNull();
    const device = await restored(view);
    const [identity] = device.keyPackageOwner(fromBase64Url(service.uploads[0]!.keyPackages[0]!));
    device.free();
    expect(identity).toEqual(utf8("persona-7"));
  });
});
