// The QR login's service calls on both sides. The new device starts, refreshes and asks after
// its flow before it has a session (straight through the main client); the approving device
// peeks at the code's device and approves it, sealing the history key under the code's secret
// when it holds the key and the code carries a secret.
import { unwrap } from "../platform/api/client";
import type { IdentityApi } from "../platform/device/setup";
import type { RecordStore } from "../platform/store/vault";
import { readHistoryKey } from "./history-key";
import type { LoginCode } from "./login-code";
import { sealForQr } from "./login-code";
import { protectedCall } from "./pow";
import type { SignInSetting } from "./signin";

export interface QrFlow {
  flowId: string;
  qrToken: string;
}

export interface QrStatus {
  /** "approved" once a device approved the code; anything else means still waiting. */
  status: string;
  next: string;
}

export interface QrDevice {
  deviceName: string;
  platform: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function post<T>(setting: Pick<SignInSetting, "client">, path: string, body: Record<string, unknown>): Promise<T | undefined> {
  return unwrap(setting.client.post<T>(path, { body }));
}

function postWithSession<T>(api: IdentityApi, path: string, body: Record<string, unknown>): Promise<T | undefined> {
  return api.withSession(() => unwrap(api.client.post<T>(path, { body })));
}

/** A proof of work for "qr", then a new flow and its first code. */
export async function startQrFlow(setting: SignInSetting, signal: AbortSignal | null): Promise<QrFlow> {
  const answer = await protectedCall(setting, "qr", signal, (pow) =>
    post<{ flowId?: unknown; qrToken?: unknown }>(setting, "/v1/auth/qr/start", { pow, device: setting.device }),
  );
  return { flowId: text(answer?.flowId), qrToken: text(answer?.qrToken) };
}

/** A new code for the same flow. */
export async function refreshQrFlow(setting: Pick<SignInSetting, "client">, flowId: string): Promise<string> {
  return text((await post<{ qrToken?: unknown }>(setting, "/v1/auth/qr/refresh", { flowId }))?.qrToken);
}

export async function qrFlowStatus(setting: Pick<SignInSetting, "client">, flowId: string): Promise<QrStatus> {
  const answer = await post<{ status?: unknown; next?: unknown }>(setting, "/v1/auth/qr/status", { flowId });
  return { status: text(answer?.status), next: text(answer?.next) };
}

/** The device that shows the code, as its sign-in named it. */
export async function peekQrLogin(api: IdentityApi, qrToken: string): Promise<QrDevice> {
  const answer = await postWithSession<{ deviceName?: unknown; platform?: unknown }>(api, "/v1/auth/qr/peek", { qrToken });
  return { deviceName: text(answer?.deviceName), platform: text(answer?.platform) };
}

/** Approves the code for this account; the history key goes along, sealed, when there is one and the code has a secret. */
export async function approveQrLogin(
  setting: { api: IdentityApi; vault: Pick<RecordStore, "read"> },
  code: LoginCode,
  userId: string,
): Promise<void> {
  const historyKey = code.secret ? await readHistoryKey(setting.vault) : null;
  const body: Record<string, unknown> = { qrToken: code.token };
  if (historyKey && code.secret) body["key"] = await sealForQr(historyKey, code.secret, userId);
  await postWithSession(setting.api, "/v1/auth/qr/approve", body);
}
