// Computing a peer's safety number from both accounts' registered devices, and keeping the
// account's record of it: written only when the entry is created or replaced.
import { unwrap } from "../platform/api/client";
import { fromBase64Url } from "../platform/bytes";
import type { IdentityApi } from "../platform/device/setup";
import type { RecordStore } from "../platform/store/vault";
import { pairNumber } from "./safety-number";
import type { SafetyState } from "./safety-number-record";
import { entryAfter, storedEntry, storedState } from "./safety-number-record";

export interface SafetySetting {
  /** The account's client (never an anonymous profile's). */
  api: IdentityApi;
  /** The account's own record. */
  store: RecordStore;
}

export class BadDeviceList extends Error {
  override name = "BadDeviceList";
}

/** The signature keys of the user's registered devices; a device without a key gives an empty one. */
export async function signatureKeysOf(api: IdentityApi, userId: string): Promise<Uint8Array[]> {
  const answer = await api.withSession(() => unwrap(api.client.get<unknown>("/v1/devices/of/{userId}", { params: { userId } })));
  const devices = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>)["devices"] : undefined;
  if (!Array.isArray(devices)) throw new BadDeviceList("the device list has no devices");
  return devices.map((device: unknown) => {
    const key = typeof device === "object" && device !== null ? (device as Record<string, unknown>)["signatureKey"] : undefined;
    if (key === undefined) return new Uint8Array(0);
    if (typeof key !== "string") throw new BadDeviceList("a device key is not text");
    try {
      return fromBase64Url(key);
    } catch {
      throw new BadDeviceList("a device key is not base64");
    }
  });
}

/**
 * Computes the pair's number and brings the peer's entry up to date. A failure (the device lists,
 * the record) leaves the stored entry as it was.
 */
export async function computeSafetyNumber(setting: SafetySetting, myUserId: string, peerUserId: string): Promise<SafetyState> {
  const [mine, theirs] = await Promise.all([signatureKeysOf(setting.api, myUserId), signatureKeysOf(setting.api, peerUserId)]);
  const number = await pairNumber({ userId: myUserId, keys: mine }, { userId: peerUserId, keys: theirs });
  const { store } = setting;
  return store.withWriteLock(async () => {
    const record = await store.read();
    const current = storedState(record.safety, peerUserId);
    const next = entryAfter(current, number);
    if (next === null) return current!;
    await store.write({ ...record, safety: { ...record.safety, [peerUserId]: storedEntry(next) } });
    return next;
  });
}

/** The peer's stored entry, shown while the fresh number is computed; nothing when it cannot be read. */
export async function readSafetyState(store: RecordStore, peerUserId: string): Promise<SafetyState | null> {
  try {
    return storedState((await store.read()).safety, peerUserId);
  } catch {
    return null;
  }
}
