import type { Device } from "@nalvek/core-loader/core";
import { UnknownGroup } from "@nalvek/core-loader/core";
import { fromUtf8, sameBytes } from "../../platform/bytes";
import type { RegisteredDevice } from "./device-keys";

/** The local group's epoch, or -1 when this device holds no group for the id. */
export function localEpoch(device: Device, groupId: Uint8Array): number {
  try {
    return device.epoch(groupId);
  } catch (failure) {
    if (failure instanceof UnknownGroup) return -1;
    throw failure;
  }
}

export function forgetLocalGroup(device: Device, groupId: Uint8Array): void {
  try {
    device.forgetGroup(groupId);
  } catch (failure) {
    if (!(failure instanceof UnknownGroup)) throw failure;
  }
}

export interface MemberKey {
  userId: string;
  signatureKey: Uint8Array;
}

/** Every leaf of the local group as (owner's user id, signature key). */
export function memberKeysOf(device: Device, groupId: Uint8Array): MemberKey[] {
  return device.memberKeys(groupId).map(([identity, signatureKey]) => {
    let userId = "";
    try {
      userId = fromUtf8(identity);
    } catch {
      // an identity that is no UTF-8 names nobody
    }
    return { userId, signatureKey };
  });
}

/** Whether the key is a registered device of the same user. */
export const isRegistered = (member: MemberKey, registered: readonly RegisteredDevice[]): boolean =>
  member.userId !== "" && registered.some((d) => d.userId === member.userId && sameBytes(d.signatureKey, member.signatureKey));
