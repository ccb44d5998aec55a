import { Device } from "@nalvek/core-loader/core";
import type { Part } from "@nalvek/core-loader/core";
import { sameBytes } from "../bytes";
import type { VaultRecord } from "../store/record";
import type { DeviceParts, PartScope, RecordStore } from "../store/vault";

/** Makes the device core module ready (once per page). */
export type LoadCore = () => Promise<void>;

/** A soft failure inside a device step: nothing is saved, the step is meant to run again later. */
export class TryLater extends Error {
  override name = "TryLater";
  constructor(wrapped?: unknown) {
    super(wrapped instanceof Error ? wrapped.message : "try again later", { cause: wrapped });
  }
}

/** The record has no device state yet (the device set-up has not run). */
export class DeviceNotSetUp extends Error {
  override name = "DeviceNotSetUp";
  constructor() {
    super("device not set up");
  }
}

export interface StepAnswer<T> {
  result: T;
  /** The inbox position after this step, when it consumed an inbox item. */
  inboxSeq?: number;
}

export type StepOperation<T> = (device: Device, record: VaultRecord) => Promise<StepAnswer<T>> | StepAnswer<T>;

/** Whose device a step runs on (the vault's by default) and which of its groups and key packages it needs. */
export interface StepOptions extends PartScope {
  store?: RecordStore;
}

const partName = (part: Pick<Part, "kind" | "id">) => `${part.kind}/${Array.from(part.id).join(",")}`;

/**
 * Every use of the device core: under the vault write lock, restore a Device from the device part
 * and the parts of the groups and key packages the operation needs, run the operation, save the
 * parts it changed with the record (and inbox position) in one transaction, free the Device.
 */
export class DeviceSteps {
  private readonly running = new Map<Device, () => Promise<void>>();

  constructor(
    readonly loadCore: LoadCore,
    private readonly vault: RecordStore,
  ) {}

  async withDevice<T>(operation: StepOperation<T>, options: StepOptions = {}): Promise<T> {
    const store = options.store ?? this.vault;
    await this.loadCore();
    return store.withWriteLock(async () => {
      const { record, device: parts } = await store.readWithDevice(options);
      if (!parts) throw new DeviceNotSetUp();
      const device = Device.restoreParts(parts.device, parts.slots);
      // What the database holds of each part this step touched: a part exported again unchanged is not written again.
      const stored = new Map<string, Uint8Array | null>(parts.slots.map((slot) => [partName(slot), slot.part]));
      stored.set(partName({ kind: "device", id: new Uint8Array() }), parts.device);
      const save = async () => {
        const changed = device.exportChanges().filter((part) => !samePart(stored.get(partName(part)), part.part));
        await store.write(record, changed);
        for (const part of changed) stored.set(partName(part), part.part);
      };
      this.running.set(device, save);
      try {
        let answer: StepAnswer<T>;
        try {
          answer = await operation(device, record);
        } catch (failure) {
          // Whatever the core did before the failure (a ratchet advanced, a group forgotten) must survive.
          if (!(failure instanceof TryLater)) await save().catch(() => undefined);
          throw failure;
        }
        if (answer.inboxSeq !== undefined) record.inboxSeq = answer.inboxSeq;
        await save();
        return answer.result;
      } finally {
        this.running.delete(device);
        device.free();
        // The parts hold the device's private keys and group secrets.
        for (const part of stored.values()) part?.fill(0);
      }
    });
  }

  /** A step that saves nothing and takes no lock; it may see a state a running step is about to replace. */
  async withDeviceReadOnly<T>(operation: (device: Device) => Promise<T> | T, options: StepOptions = {}): Promise<T> {
    const store = options.store ?? this.vault;
    await this.loadCore();
    const { device: parts } = await store.readWithDevice(options);
    if (!parts) throw new DeviceNotSetUp();
    const device = Device.restoreParts(parts.device, parts.slots);
    wipe(parts);
    try {
      return await operation(device);
    } finally {
      device.free();
    }
  }

  /** Saves a running step's device at once (before its output leaves the device); other objects: nothing. */
  async checkpoint(device: Device): Promise<void> {
    await this.running.get(device)?.();
  }
}

/** Overwrites the saved parts read for a step once the device holds them. */
export function wipe(parts: DeviceParts): void {
  parts.device.fill(0);
  for (const slot of parts.slots) slot.part?.fill(0);
}

function samePart(stored: Uint8Array | null | undefined, part: Uint8Array | null): boolean {
  if (stored === undefined) return false;
  return stored === null || part === null ? stored === part : sameBytes(stored, part);
}
