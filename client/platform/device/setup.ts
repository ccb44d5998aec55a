import { Device } from "@nalvek/core-loader/core";
import { toBase64Url, utf8 } from "../bytes";
import type { ApiClient } from "../api/client";
import { unwrap } from "../api/client";
import { isApiError } from "../api/errors";
import type { VaultRecord } from "../store/record";
import type { RecordStore } from "../store/vault";
import { DeviceNotSetUp, wipe } from "./steps";
import type { LoadCore } from "./steps";
import { msg } from "../text";

/** The local device and the service's record of this session's device no longer belong together. */
export class DeviceKeysLost extends Error {
  override name = "DeviceKeysLost";
  constructor() {
    super(msg("This device’s keys are missing. Log in again."));
  }
}

export interface StockRule {
  batchSize: number;
  refillThreshold: number;
}

export const accountStock: StockRule = { batchSize: 100, refillThreshold: 50 };
export const personaStock: StockRule = { batchSize: 10, refillThreshold: 3 };
/** The service's stock never goes above this after a refill. */
const stockCeiling = 200;

/** An identity's way to the service: its client and the session retry wrapper. */
export interface IdentityApi {
  client: ApiClient;
  withSession<T>(call: () => Promise<T>): Promise<T>;
}

export interface SetUpResult {
  deviceId: string;
  keyPackagesLeft: number;
}

interface DeviceKeys {
  deviceId: string | null;
  signatureKey: Uint8Array;
  credential: Uint8Array;
}

/**
 * Under the write lock: the identity's device restored from its device part alone (or, given
 * the identity to make it for, made when there is none), changed by `work`, and saved with what
 * changed.
 */
function withOwnDevice<T>(store: RecordStore, makeFor: string | null, work: (device: Device, record: VaultRecord) => T): Promise<T> {
  return store.withWriteLock(async () => {
    const { record, device: parts } = await store.readWithDevice({});
    let device: Device;
    if (parts) {
      device = Device.restoreParts(parts.device, []);
      wipe(parts);
    } else if (makeFor !== null) device = Device.create(utf8(makeFor));
    else throw new DeviceNotSetUp();
    try {
      const result = work(device, record);
      const changes = device.exportChanges();
      await store.write(record, changes);
      for (const change of changes) change.part?.fill(0);
      return result;
    } finally {
      device.free();
    }
  });
}

/**
 * Restores or creates the identity's device, registers it once, checks that the service still
 * knows it, and refills the service's stock of key packages (one last-resort package per device).
 * Private keys are saved before any package leaves the device.
 */
export async function setUpDevice(loadCore: LoadCore, store: RecordStore, identity: string, api: IdentityApi, rule: StockRule): Promise<SetUpResult> {
  await loadCore();
  const call = <T>(send: () => Promise<T>) => api.withSession(send);

  const keys = await withOwnDevice<DeviceKeys>(store, identity, (d, record) => ({
    deviceId: record.deviceId,
    signatureKey: d.signatureKey(),
    credential: d.credential(),
  }));

  let deviceId: string;
  if (keys.deviceId) {
    deviceId = keys.deviceId;
    let registered: { deviceId?: string } | undefined;
    try {
      registered = await call(() => unwrap(api.client.get<{ deviceId?: string }>("/v1/devices/me")));
    } catch (error) {
      if (isApiError(error) && error.code === "device_not_registered") throw new DeviceKeysLost();
      throw error;
    }
    if (registered?.deviceId !== deviceId) throw new DeviceKeysLost();
  } else {
    let answer: { deviceId?: string } | undefined;
    try {
      answer = await call(() =>
        unwrap(
          api.client.post<{ deviceId?: string }>("/v1/devices", {
            body: { signatureKey: toBase64Url(keys.signatureKey), credential: toBase64Url(keys.credential) },
          }),
        ),
      );
    } catch (error) {
      if (isApiError(error) && error.code === "device_keys_differ") throw new DeviceKeysLost();
      throw error;
    }
    deviceId = typeof answer?.deviceId === "string" ? answer.deviceId : "";
    await store.update((record) => ({ record: { ...record, deviceId }, result: null }));
  }

  const count = await call(() => unwrap(api.client.get<{ remaining?: number }>("/v1/devices/key-packages/count")));
  let remaining = typeof count?.remaining === "number" ? count.remaining : 0;
  const { lastResortUploaded } = await store.read();

  if (remaining < rule.refillThreshold || !lastResortUploaded) {
    const made = await withOwnDevice(store, null, (d, record) => ({
      ordinary: remaining < rule.refillThreshold ? d.keyPackages(Math.min(rule.batchSize, stockCeiling - remaining)) : [],
      lastResort: record.lastResortUploaded ? null : d.lastResortKeyPackage(),
    }));
    const body: { keyPackages: string[]; lastResort?: string } = { keyPackages: made.ordinary.map(toBase64Url) };
    if (made.lastResort) body.lastResort = toBase64Url(made.lastResort);
    const uploaded = await call(() => unwrap(api.client.post<{ remaining?: number }>("/v1/devices/key-packages", { body })));
    if (typeof uploaded?.remaining === "number") remaining = uploaded.remaining;
    if (made.lastResort) await store.update((record) => ({ record: { ...record, lastResortUploaded: true }, result: null }));
  }

  return { deviceId, keyPackagesLeft: remaining };
}
