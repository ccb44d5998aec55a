// The device core's `Device`: one MLS device (identity, signature key, key packages, groups) living
// inside the module. Byte arguments and results are Uint8Arrays; every failure is thrown as one of
// the error classes of errors.ts with the core's message.
import { ArgWriter, type BodyReader, call } from "./abi.js";
import { loadedCore } from "./load.js";

export interface AddResult {
  commit: Uint8Array;
  welcome: Uint8Array;
}

export type ProcessResult =
  | { groupId: Uint8Array; kind: "application"; plaintext: Uint8Array; sender: Uint8Array; senderKey: Uint8Array }
  | { groupId: Uint8Array; kind: "proposal" }
  | { groupId: Uint8Array; kind: "commit"; epoch: number };

const processKinds = ["application", "proposal", "commit"] as const;

/** The saved state in parts: the device part, and one part per group and per key package. */
export type PartKind = "device" | "group" | "keyPackage";

/** A part a step hands to `restoreParts`; `part` is null when the step looked for it and none is saved. */
export interface PartSlot {
  kind: "group" | "keyPackage";
  /** The group id or the KeyPackageRef. */
  id: Uint8Array;
  part: Uint8Array | null;
}

/** A part as exported; in a change, `part` null means the record is gone. The device part's id is empty. */
export interface Part {
  kind: PartKind;
  id: Uint8Array;
  part: Uint8Array | null;
}

const partKinds = ["device", "group", "keyPackage"] as const;

// Objects dropped without free() give their memory back when collected.
const finalizer = new FinalizationRegistry<number>((handle) => {
  loadedCore().cv_device_free(handle);
});

function bytesArg(value: Uint8Array): ArgWriter {
  return new ArgWriter().bytes(value);
}

const noArgs = () => new ArgWriter();
const readBytes = (result: BodyReader) => result.bytes();
const readList = (result: BodyReader) => result.list();
const readNumber = (result: BodyReader) => result.u64();
const readNothing = () => undefined;

function readPair(result: BodyReader): [Uint8Array, Uint8Array] {
  const first = result.bytes();
  return [first, result.bytes()];
}

function readProcessed(result: BodyReader): ProcessResult {
  const kind = processKinds[result.u8()];
  const groupId = result.bytes();
  switch (kind) {
    case "application": {
      const plaintext = result.bytes();
      const sender = result.bytes();
      return { groupId, kind, plaintext, sender, senderKey: result.bytes() };
    }
    case "proposal":
      return { groupId, kind };
    case "commit":
      return { groupId, kind, epoch: result.u64() };
    default:
      throw new Error("device core answered an unknown result kind");
  }
}

function readParts(result: BodyReader): Part[] {
  const count = result.u32();
  const parts: Part[] = [];
  for (let i = 0; i < count; i++) {
    const kind = partKinds[result.u8()];
    if (!kind) throw new Error("device core answered an unknown part kind");
    const id = result.bytes();
    const part = result.bytes();
    parts.push({ kind, id, part: part.length > 0 ? part : null });
  }
  return parts;
}

function readMemberKeys(result: BodyReader): [Uint8Array, Uint8Array][] {
  const count = result.u32();
  const pairs: [Uint8Array, Uint8Array][] = [];
  for (let i = 0; i < count; i++) pairs.push(readPair(result));
  return pairs;
}

export class Device {
  private handle: number;

  private constructor(handle: number) {
    this.handle = handle;
    finalizer.register(this, handle, this);
  }

  static create(identity: Uint8Array): Device {
    return new Device(call(loadedCore(), "cv_device_create", [], bytesArg(identity), (r) => r.u32()));
  }

  static restore(state: Uint8Array): Device {
    return new Device(call(loadedCore(), "cv_device_restore", [], bytesArg(state), (r) => r.u32()));
  }

  /**
   * A device from its device part and the parts of the groups and key packages one operation
   * needs; operations on any other group or key package fail.
   */
  static restoreParts(devicePart: Uint8Array, slots: readonly PartSlot[]): Device {
    const args = bytesArg(devicePart).u32(slots.length);
    for (const slot of slots) args.u32(partKinds.indexOf(slot.kind)).bytes(slot.id).bytes(slot.part ?? new Uint8Array());
    return new Device(call(loadedCore(), "cv_device_restore_parts", [], args, (r) => r.u32()));
  }

  exportState(): Uint8Array {
    return this.op("export_state", noArgs(), readBytes);
  }

  /** The parts changed since this object was created or restored (the device part first). */
  exportChanges(): Part[] {
    return this.op("export_changes", noArgs(), readParts);
  }

  /** Every part of the device as it is now. */
  exportParts(): Part[] {
    return this.op("export_parts", noArgs(), readParts);
  }

  credential(): Uint8Array {
    return this.op("credential", noArgs(), readBytes);
  }

  signatureKey(): Uint8Array {
    return this.op("signature_key", noArgs(), readBytes);
  }

  keyPackages(count: number): Uint8Array[] {
    return this.op("key_packages", new ArgWriter().u32(count), readList);
  }

  lastResortKeyPackage(): Uint8Array {
    return this.op("last_resort_key_package", noArgs(), readBytes);
  }

  keyPackageOwner(keyPackage: Uint8Array): [identity: Uint8Array, signatureKey: Uint8Array] {
    return this.op("key_package_owner", bytesArg(keyPackage), readPair);
  }

  createGroup(groupId: Uint8Array): void {
    this.op("create_group", bytesArg(groupId), readNothing);
  }

  addMembers(groupId: Uint8Array, keyPackages: Uint8Array[]): AddResult {
    const [commit, welcome] = this.op("add_members", bytesArg(groupId).list(keyPackages), readPair);
    return { commit, welcome };
  }

  removeMembers(groupId: Uint8Array, signatureKeys: Uint8Array[]): Uint8Array {
    return this.op("remove_members", bytesArg(groupId).list(signatureKeys), readBytes);
  }

  join(welcome: Uint8Array): Uint8Array {
    return this.op("join", bytesArg(welcome), readBytes);
  }

  joinExternal(groupInfo: Uint8Array): [groupId: Uint8Array, commit: Uint8Array] {
    return this.op("join_external", bytesArg(groupInfo), readPair);
  }

  groupInfo(groupId: Uint8Array): Uint8Array {
    return this.op("group_info", bytesArg(groupId), readBytes);
  }

  process(message: Uint8Array): ProcessResult {
    return this.op("process", bytesArg(message), readProcessed);
  }

  encrypt(groupId: Uint8Array, plaintext: Uint8Array): Uint8Array {
    return this.op("encrypt", bytesArg(groupId).bytes(plaintext), readBytes);
  }

  epoch(groupId: Uint8Array): number {
    return this.op("epoch", bytesArg(groupId), readNumber);
  }

  exportSecret(groupId: Uint8Array, label: string, length: number): Uint8Array {
    // A length that is no unsigned 32-bit integer is passed as 0, which the core refuses.
    const size = Number.isInteger(length) && length >= 0 && length <= 0xffffffff ? length : 0;
    return this.op("export_secret", bytesArg(groupId).bytes(new TextEncoder().encode(label)).u32(size), readBytes);
  }

  members(groupId: Uint8Array): Uint8Array[] {
    return this.op("members", bytesArg(groupId), readList);
  }

  memberKeys(groupId: Uint8Array): [identity: Uint8Array, signatureKey: Uint8Array][] {
    return this.op("member_keys", bytesArg(groupId), readMemberKeys);
  }

  memberSignatureKeys(groupId: Uint8Array): Uint8Array[] {
    return this.op("member_signature_keys", bytesArg(groupId), readList);
  }

  mergePendingCommit(groupId: Uint8Array): number {
    return this.op("merge_pending_commit", bytesArg(groupId), readNumber);
  }

  discardPendingCommit(groupId: Uint8Array): void {
    this.op("discard_pending_commit", bytesArg(groupId), readNothing);
  }

  forgetGroup(groupId: Uint8Array): void {
    this.op("forget_group", bytesArg(groupId), readNothing);
  }

  /** Releases the object's memory in the module; later calls fail. */
  free(): void {
    if (this.handle === 0) return;
    finalizer.unregister(this);
    loadedCore().cv_device_free(this.handle);
    this.handle = 0;
  }

  private op<T>(name: string, args: ArgWriter, read: (result: BodyReader) => T): T {
    // Handle 0 names no object: the core answers that this one was freed.
    return call(loadedCore(), `cv_device_${name}`, [this.handle], args, read);
  }
}
