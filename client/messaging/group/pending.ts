import type { Device } from "@nalvek/core-loader/core";
import { messageGroupId } from "@nalvek/core-loader/core";
import { localEpoch } from "./local";

const publicMessage = 1;
const privateMessage = 2;

/**
 * The epoch in the header of a public or private MLS message (version and wire format, then the
 * group id with its variable-length size, then the epoch); undefined for anything else.
 */
export function messageEpoch(message: Uint8Array): number | undefined {
  if (message.length < 5) return undefined;
  const wireFormat = (message[2]! << 8) | message[3]!;
  if (wireFormat !== publicMessage && wireFormat !== privateMessage) return undefined;
  const first = message[4]!;
  const sizeBytes = [1, 2, 4][first >> 6];
  if (sizeBytes === undefined || message.length < 4 + sizeBytes) return undefined;
  let size = first & 0x3f;
  for (let i = 1; i < sizeBytes; i++) size = size * 256 + message[4 + i]!;
  const at = 4 + sizeBytes + size;
  if (message.length < at + 8) return undefined;
  const epoch = new DataView(message.buffer, message.byteOffset + at, 8).getBigUint64(0);
  return epoch <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(epoch) : undefined;
}

/**
 * A commit of ours is kept pending in the saved group until its outcome is known: it may have been
 * taken by the service with the answer lost, or the page ended before the merged group was saved.
 * The service's inbox, in order, tells which: a message of the epoch the kept commit leads to means
 * the service took it (merged now); another's commit of the same epoch means the service took that
 * one instead (ours is dropped). Does nothing when no commit is kept.
 */
export function settleKeptCommit(device: Device, message: Uint8Array, isCommit: boolean): void {
  const epoch = messageEpoch(message);
  if (epoch === undefined) return;
  let groupId: Uint8Array;
  try {
    groupId = messageGroupId(message);
  } catch {
    return;
  }
  const local = localEpoch(device, groupId);
  if (local < 0) return;
  if (epoch === local + 1) device.mergePendingCommit(groupId);
  else if (epoch === local && isCommit) dropKeptCommit(device, groupId);
}

/** Drops a kept commit of ours; false when what is kept is an external join, which leaves no usable group until merged. */
export function dropKeptCommit(device: Device, groupId: Uint8Array): boolean {
  try {
    device.discardPendingCommit(groupId);
    return true;
  } catch {
    return false;
  }
}
