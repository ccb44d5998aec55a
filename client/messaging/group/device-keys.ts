import { fromBase64Url, sameBytes } from "../../platform/bytes";
import { TryLater } from "../../platform/device/steps";
import type { Directory } from "../directory";
import { isGone } from "../directory";
import type { Runtime } from "../runtime";
import type { PersonaId } from "../types";

export interface RegisteredDevice {
  userId: string;
  deviceId: string;
  signatureKey: Uint8Array;
}

const prefetchAgeMs = 30_000;

/** The registered signature keys of people, as last fetched, and the people seen in each chat. */
export class DeviceKeys {
  private readonly keys = new Map<string, { devices: RegisteredDevice[]; at: number }>();
  private readonly chatPeople = new Map<string, string[]>();

  constructor(
    private readonly runtime: Runtime,
    private readonly directory: Directory,
  ) {}

  /** GET the user's registered devices and remember their keys. */
  async fetch(userId: string, persona: PersonaId): Promise<RegisteredDevice[]> {
    const answer = await this.runtime.call<{ devices?: { deviceId?: string; signatureKey?: string }[] }>(persona, "GET", "/v1/devices/of/{userId}", {
      params: { userId },
    });
    const devices: RegisteredDevice[] = [];
    for (const d of answer?.devices ?? []) {
      if (typeof d.deviceId !== "string" || typeof d.signatureKey !== "string") continue;
      try {
        devices.push({ userId, deviceId: d.deviceId, signatureKey: fromBase64Url(d.signatureKey) });
      } catch {
        // a key that is not base64url matches nothing
      }
    }
    this.keys.set(userId, { devices, at: this.runtime.now() });
    return devices;
  }

  private cachedHolds(userId: string, key: Uint8Array): boolean {
    return key.length > 0 && (this.keys.get(userId)?.devices.some((d) => sameBytes(d.signatureKey, key)) ?? false);
  }

  /** Whether the key belongs to one of the user's registered devices; a look-up that fails is TryLater. */
  async isRegisteredKey(userId: string, key: Uint8Array, persona: PersonaId): Promise<boolean> {
    if (key.length === 0) return false;
    if (this.cachedHolds(userId, key)) return true;
    try {
      await this.fetch(userId, persona);
    } catch (failure) {
      if (isGone(failure)) return false;
      throw new TryLater(failure);
    }
    return this.cachedHolds(userId, key);
  }

  /** Before inbox items are applied: fresh keys for everyone in their chats. */
  async prefetchDeviceKeys(chatIds: readonly string[], persona: PersonaId): Promise<void> {
    const people = new Set<string>([this.runtime.identity(persona).userId]);
    for (const chatId of new Set(chatIds)) {
      if (chatId === "") continue;
      let known = this.chatPeople.get(chatId);
      if (!known) {
        try {
          const chat = await this.directory.getChat(chatId, persona);
          const seen = new Set<string>(chat.devices.map((d) => d.userId).filter((id) => id !== ""));
          if (chat.peer) seen.add(chat.peer.id);
          known = [...seen];
          if (chat.kind !== "group") this.chatPeople.set(chatId, known);
        } catch {
          continue;
        }
      }
      for (const id of known) people.add(id);
    }
    const now = this.runtime.now();
    const stale = [...people].filter((id) => now - (this.keys.get(id)?.at ?? -Infinity) > prefetchAgeMs);
    await Promise.all(stale.map((id) => this.runtime.background(() => this.fetch(id, persona))));
  }
}
