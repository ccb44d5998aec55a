import { uuidBytes } from "../bytes";
import type { DeviceSteps } from "../device/steps";
import { typingSecretLabel } from "./channel";

/** The chat's typing secret, exported from its group in a read-only device step (no lock, nothing saved). */
export function typingSecretFrom(steps: DeviceSteps): (chatId: string) => Promise<Uint8Array> {
  return async (chatId) => {
    const groupId = uuidBytes(chatId);
    return steps.withDeviceReadOnly((device) => device.exportSecret(groupId, typingSecretLabel, 32), { groups: [groupId] });
  };
}
