// "Your files": how much of the account's file storage is used, and deleting all of it.
import { unwrap } from "../platform/api/client";
import type { IdentityApi } from "../platform/device/setup";
import { sizeText } from "./names";

export interface StorageUsage {
  usedBytes: number;
  quotaBytes: number;
  files: number;
  deleteAllEnabled: boolean;
}

const FULL_SHARE = 0.9;

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

export async function readStorageUsage(api: IdentityApi): Promise<StorageUsage> {
  const answer = (await api.withSession(() => unwrap(api.client.get("/v1/files/usage")))) as Partial<Record<keyof StorageUsage, unknown>> | undefined;
  return {
    usedBytes: count(answer?.usedBytes),
    quotaBytes: count(answer?.quotaBytes),
    files: count(answer?.files),
    deleteAllEnabled: answer?.deleteAllEnabled === true,
  };
}

export function usageText(usage: StorageUsage): string {
  return `${sizeText(usage.usedBytes)} of ${sizeText(usage.quotaBytes)}`;
}

/** The meter's filled share, 0 to 1, and whether it is drawn as full. */
export function usageMeter(usage: StorageUsage): { share: number; full: boolean } {
  const share = usage.quotaBytes === 0 ? 0 : Math.min(1, usage.usedBytes / usage.quotaBytes);
  return { share, full: share > FULL_SHARE };
}

export function canDeleteAll(usage: StorageUsage): boolean {
  return usage.deleteAllEnabled && usage.files > 0;
}

/** Deletes every file of the account; the caller empties its download caches with `emptyCaches`. */
export async function deleteAllFiles(api: IdentityApi, emptyCaches: () => void): Promise<string> {
  const answer = (await api.withSession(() => unwrap(api.client.delete("/v1/files/mine")))) as { files?: unknown; bytes?: unknown } | undefined;
  emptyCaches();
  return `Deleted ${count(answer?.files)} and freed ${sizeText(count(answer?.bytes))}.`;
}
