// Opening the account's history key on a device that lacks it (with the password or the recovery
// key), and re-sealing it: a new recovery key, a new password.
import { unwrap } from "../platform/api/client";
import { isApiError } from "../platform/api/errors";
import type { IdentityApi } from "../platform/device/setup";
import type { RecordStore } from "../platform/store/vault";
import { WrongPasswordLeft, noHistoryKey, noHistoryKeyToSeal } from "./errors";
import { openWithExportKey, openWithRecoveryKey, readHistoryKey, sealWithExportKey, sealWithRecoveryKey, storeHistoryKey } from "./history-key";
import { withdrawKeyRequest } from "./key-request";
import { finishLogin, finishRegistration, startLogin, startRegistration } from "./opaque";
import { newRecoveryKey } from "./recovery-key";

export interface HistoryKeySetting {
  api: IdentityApi;
  vault: Pick<RecordStore, "read" | "update">;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number => (typeof value === "number" ? value : 0);

function post<T>(setting: HistoryKeySetting, path: string, body: Record<string, unknown>): Promise<T | undefined> {
  const { client, withSession } = setting.api;
  return withSession(() => unwrap(client.post<T>(path, { body })));
}

/** Opens the password seal and stores the history key; a wrong password fails with `WrongPasswordLeft`. */
export async function unlockWithPassword(setting: HistoryKeySetting, password: string): Promise<void> {
  const login = await startLogin(password);
  const started = await post<{ ke2?: unknown; flowId?: unknown; left?: unknown }>(setting, "/v1/auth/unlock/password/start", {
    ke1: login.ke1,
  });
  const finished = await finishLogin(password, login.state, text(started?.ke2));
  if (!finished) throw new WrongPasswordLeft(count(started?.left));
  let answer: { historyKey?: unknown } | undefined;
  try {
    answer = await post(setting, "/v1/auth/unlock/password/finish", { flowId: text(started?.flowId), ke3: finished.ke3 });
  } catch (failure) {
    if (isApiError(failure) && failure.code === "invalid_password") throw new WrongPasswordLeft(failure.remaining ?? 0);
    throw failure;
  }
  await storeHistoryKey(setting.vault, await openWithExportKey(text(answer?.historyKey), finished.exportKey));
  await withdrawKeyRequest(setting);
}

/** True once the recovery key opened the recovery seal and the history key is stored; false when it does not open it. */
export async function unlockWithRecoveryKey(setting: HistoryKeySetting, recoveryKey: string): Promise<boolean> {
  const { client, withSession } = setting.api;
  const answer = await withSession(() => unwrap(client.get<{ recoveryKey?: unknown }>("/v1/accounts/me/recovery-key")));
  const historyKey = await openWithRecoveryKey(text(answer?.recoveryKey), recoveryKey);
  if (!historyKey) return false;
  await storeHistoryKey(setting.vault, historyKey);
  await withdrawKeyRequest(setting);
  return true;
}

/** Seals the history key under a new recovery key and answers that key for display; the old one stops working. */
export async function makeNewRecoveryKey(setting: HistoryKeySetting): Promise<string> {
  const historyKey = await readHistoryKey(setting.vault);
  if (!historyKey) throw new Error(noHistoryKey);
  const recoveryKey = newRecoveryKey();
  const sealed = await sealWithRecoveryKey(historyKey, recoveryKey);
  const { client, withSession } = setting.api;
  await withSession(() => unwrap(client.put("/v1/accounts/me/recovery-key", { body: { recoveryKey: sealed } })));
  return recoveryKey;
}

/** Registers a (new) password with the service and stores the history key sealed under it. */
export async function setPassword(setting: HistoryKeySetting, reauthToken: string, password: string): Promise<void> {
  const registration = await startRegistration(password);
  const started = await post<{ registrationResponse?: unknown; flowId?: unknown }>(setting, "/v1/accounts/me/password/start", {
    reauthToken,
    registrationRequest: registration.request,
  });
  const finished = await finishRegistration(password, registration.state, text(started?.registrationResponse));
  const historyKey = await readHistoryKey(setting.vault);
  if (!historyKey) throw new Error(noHistoryKeyToSeal);
  await post(setting, "/v1/accounts/me/password/finish", {
    flowId: text(started?.flowId),
    registrationRecord: finished.record,
    historyKey: await sealWithExportKey(historyKey, finished.exportKey),
  });
}
