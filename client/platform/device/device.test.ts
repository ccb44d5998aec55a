import { Device } from "@nalvek/core-loader/core";
import { IDBFactory } from "fake-indexeddb";
import { beforeAll, describe, expect, it } from "vitest";
import { fromBase64Url, utf8 } from "../bytes";
import { Session } from "../api/session";
import { BridgeDouble } from "../testing/bridge-double";
import { MemoryLocks } from "../testing/memory-locks";
import { loadNodeCore } from "../testing/node-core";
import { apiError, json, scriptedFetch } from "../testing/scripted-fetch";
import type { Handler } from "../testing/scripted-fetch";
import { PersonaView } from "../store/persona-view";
import { Vault } from "../store/vault";
import type { RecordStore } from "../store/vault";
import { DeviceKeysLost, accountStock, personaStock, setUpDevice } from "./setup";
import { DeviceNotSetUp, DeviceSteps, TryLater } from "./steps";

beforeAll(loadNodeCore);

async function newVault(): Promise<Vault> {
  const vault = new Vault({
    factory: new IDBFactory(),
    locks: new MemoryLocks(),
    hostKey: () => crypto.subtle.importKey("raw", new Uint8Array(32), "AES-GCM", false, ["encrypt", "decrypt"]),
    channel: null,
  });
  await vault.create("user-1", null);
  return vault;
}

async function withState(store: RecordStore, identity = "user-1"): Promise<Uint8Array> {
  const device = Device.create(utf8(identity));
  const state = device.exportState();
  device.free();
  await store.update((record) => ({ record: { ...record, deviceState: state, inboxSeq: 7 }, result: null }));
  return state;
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
    ["TryLater", (d: Device) => {
      d.keyPackages(1);
      throw new TryLater(new Error("inbox not read yet"));
    }, { saved: false, inboxSeq: 7 }],
    ["another failure", (d: Device) => {
      d.keyPackages(1);
      throw new Error("post failed");
    }, { saved: true, inboxSeq: 7 }],
  ])("%s", async (_name, operation, expected) => {
    const vault = await newVault();
    const before = await withState(vault);
    await new DeviceSteps(loadNodeCore, vault).withDevice(operation).catch(() => undefined);
    const after = await vault.read();
    expect(after.inboxSeq).toBe(expected.inboxSeq);
    if (expected.saved) {
      expect(after.deviceState!.length).toBeGreaterThan(before.length);
    } else {
      expect(after.deviceState).toEqual(before);
    }
  });

  it("keeps changes the operation made to the record", async () => {
    const vault = await newVault();
    await withState(vault);
    await new DeviceSteps(loadNodeCore, vault).withDevice((_d, record) => {
      record.drafts["c1"] = "hello";
      return { result: null };
    });
    expect((await vault.read()).drafts).toEqual({ c1: "hello" });
  });

  it("frees the device in every outcome", async () => {
    const vault = await newVault();
    await withState(vault);
    const steps = new DeviceSteps(loadNodeCore, vault);
    const seen: Device[] = [];
    await steps.withDevice((d) => (seen.push(d), { result: null }));
    await steps.withDevice((d) => (seen.push(d), Promise.reject(new TryLater("x")))).catch(() => undefined);
    await steps.withDeviceReadOnly((d) => seen.push(d));
    for (const device of seen) expect(() => device.exportState()).toThrow();
  });

  it("checkpoint saves a running step's device at once and ignores other devices", async () => {
    const vault = await newVault();
    const before = await withState(vault);
    const steps = new DeviceSteps(loadNodeCore, vault);
    const outside = Device.restore(before);
    outside.keyPackages(1);
    await steps.checkpoint(outside);
    outside.free();
    expect((await vault.read()).deviceState).toEqual(before);

    let checkpointed: Uint8Array | null = null;
    await steps
      .withDevice(async (d) => {
        d.keyPackages(1);
        await steps.checkpoint(d);
        checkpointed = (await vault.read()).deviceState;
        throw new TryLater();
      })
      .catch(() => undefined);
    expect(checkpointed!.length).toBeGreaterThan(before.length);
    expect((await vault.read()).deviceState).toEqual(checkpointed);
  });

  it("TryLater takes the wrapped error's message, or a default", () => {
    expect(new TryLater(new Error("lookup failed"))).toMatchObject({ name: "TryLater", message: "lookup failed" });
    expect(new TryLater("nope").message).toBe("try again later");
  });

  it("the read-only step saves nothing", async () => {
    const vault = await newVault();
    const before = await withState(vault);
    const count = await new DeviceSteps(loadNodeCore, vault).withDeviceReadOnly((d) => d.keyPackages(2).length);
    expect(count).toBe(2);
    expect((await vault.read()).deviceState).toEqual(before);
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
    const vault = await newVault();
    const service = deviceService();
    const { api, transport } = apiFor(service.handler);
    const result = await setUpDevice(loadNodeCore, vault, "user-1", api, accountStock);
    expect(result).toEqual({ deviceId: "dev-1", keyPackagesLeft: 100 });
    expect(service.uploads).toHaveLength(1);
    expect(service.uploads[0]!.keyPackages).toHaveLength(100);
    expect(service.uploads[0]!.lastResort).toBeTypeOf("string");
    const record = await vault.read();
    expect(record).toMatchObject({ deviceId: "dev-1", lastResortUploaded: true });

    const registration = transport.seen.find((r) => r.path === "/v1/devices")!.body as { signatureKey: string; credential: string };
    const device = Device.restore(record.deviceState!);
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
    await withState(vault);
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
    const vault = await newVault();
    const state = await withState(vault);
    await vault.update((record) => ({ record: { ...record, deviceId: "dev-1" }, result: null }));
    const service = deviceService({ registered });
    const { api } = apiFor(service.handler);
    const failure = await setUpDevice(loadNodeCore, vault, "user-1", api, accountStock).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DeviceKeysLost);
    expect(failure).toMatchObject({ name: "DeviceKeysLost", message: "This device’s keys are missing. Log in again." });
    expect(service.uploads).toEqual([]);
    expect((await vault.read()).deviceState).toEqual(state);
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
    const main = await vault.read();
    expect(main.deviceState).toBeNull();
    const device = Device.restore(main.personas["persona-7"]!.deviceState!);
    const [identity] = device.keyPackageOwner(fromBase64Url(service.uploads[0]!.keyPackages[0]!));
    device.free();
    expect(identity).toEqual(utf8("persona-7"));
  });
});
