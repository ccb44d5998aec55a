import { Device } from "@nalvek/core-loader/core";
import type { VaultRecord } from "../store/record";
import type { RecordStore } from "../store/vault";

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

/**
 * Every use of the device core: restore a Device from the saved state under the vault write lock,
 * run one operation, save the state (and inbox position) in one record write, free the Device.
 */
export class DeviceSteps {
  private readonly running = new Map<Device, () => Promise<void>>();

  constructor(
    readonly loadCore: LoadCore,
    private readonly vault: RecordStore,
  ) {}

  async withDevice<T>(operation: StepOperation<T>, store: RecordStore = this.vault): Promise<T> {
    await this.loadCore();
    return store.withWriteLock(async () => {
      const record = await store.read();
      if (!record.deviceState) throw new DeviceNotSetUp();
      const device = Device.restore(record.deviceState);
      const save = async () => {
        record.deviceState = device.exportState();
        await store.write(record);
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
      }
    });
  }

  /** A step that saves nothing and takes no lock; it may see a state a running step is about to replace. */
  async withDeviceReadOnly<T>(operation: (device: Device) => Promise<T> | T, store: RecordStore = this.vault): Promise<T> {
    await this.loadCore();
    const record = await store.read();
    if (!record.deviceState) throw new DeviceNotSetUp();
    const device = Device.restore(record.deviceState);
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
