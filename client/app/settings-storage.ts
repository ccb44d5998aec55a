// The "Storage" section: how much of the account's file storage its files use, and deleting all
// of them (which also empties this page's media caches and stops playback).
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import type { StorageUsage } from "../files/storage";
import { canDeleteAll, readStorageUsage, usageMeter } from "../files/storage";
import type { IdentityApi } from "../platform/device/setup";
import type { ServiceCall } from "./settings-reads";
import { failureText } from "./settings-reads";

export type { StorageUsage };
export { canDeleteAll, usageMeter };

export interface StorageState {
  usage: StorageUsage | null;
  error: string | null;
}

export interface StorageSettings {
  readonly state: ReadonlySignal<StorageState>;
  load(): Promise<void>;
  /** Deletes every file of the account: what went, or the error line. */
  deleteAll(): Promise<{ files: number; bytes: number } | { error: string }>;
}

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

export function createStorageSettings(setting: { api: () => IdentityApi; call: ServiceCall; emptyCaches: () => void }): StorageSettings {
  const state = signal<StorageState>({ usage: null, error: null });
  const load = async () => {
    try {
      state.value = { usage: await readStorageUsage(setting.api()), error: null };
    } catch (failure) {
      state.value = { ...state.value, error: failureText(failure) };
    }
  };
  return {
    state,
    load,
    async deleteAll() {
      try {
        const answer = await setting.call<{ files?: unknown; bytes?: unknown } | undefined>("DELETE", "/v1/files/mine");
        setting.emptyCaches();
        await load();
        return { files: count(answer?.files), bytes: count(answer?.bytes) };
      } catch (failure) {
        return { error: failureText(failure) };
      }
    },
  };
}
