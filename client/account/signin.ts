// The service calls of a sign-in: none of them has a session yet, so each goes straight through
// the main client. A flow ends in a login finish (an existing account) or with a fresh history key
// (a new account, or an account whose service asks for one); either hands the session to the
// host and creates this device's vault.
import { unwrap } from "../platform/api/client";
import type { ApiClient } from "../platform/api/client";
import type { StoredTokens } from "../platform/host/bridge";
import type { DeviceDescriptor } from "./device-descriptor";
import { newHistoryKey, sealWithRecoveryKey } from "./history-key";
import { openQrSeal } from "./login-code";
import type { PowSetting } from "./pow";
import { protectedCall } from "./pow";

export interface SignInSetting extends PowSetting {
  client: Pick<ApiClient, "post">;
  device: DeviceDescriptor;
  /** Hands the session's tokens to the host (the refresh token goes to its secret vault). */
  storeTokens(tokens: StoredTokens): Promise<void>;
  /** A new vault for the user, holding the history key when there is one. */
  createVault(userId: string, historyKey: Uint8Array | null): Promise<void>;
}

export interface StartedFlow {
  flowId: string;
  /** The number to type on another device; 0 when the account has none to approve with. */
  number: number;
}

/** What a confirmation leads to: "finish", "new_password", or a step ("username", "totp"). */
export interface FlowNext {
  next: string;
  flowId: string;
}

export interface ApprovalStatus {
  status: string;
  next: string;
  flowId: string;
}

interface SessionAnswer {
  session?: StoredTokens;
  user?: { id?: unknown };
  qrKey?: unknown;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function post<T>(setting: SignInSetting, path: string, body: Record<string, unknown>, signal?: AbortSignal): Promise<T | undefined> {
  return unwrap(setting.client.post<T>(path, signal ? { body, signal } : { body }));
}

/** A proof of work, then the start of an email flow. */
export async function startFlow(setting: SignInSetting, email: string, signal: AbortSignal): Promise<StartedFlow> {
  const answer = await protectedCall(setting, "login", signal, (pow) =>
    post<{ flowId?: unknown; number?: unknown }>(setting, "/v1/auth/start", { email, pow, device: setting.device }, signal),
  );
  return { flowId: text(answer?.flowId), number: typeof answer?.number === "number" ? answer.number : 0 };
}

export async function askApproval(setting: SignInSetting, flowId: string): Promise<void> {
  await post(setting, "/v1/auth/approval/ask", { flowId });
}

export async function approvalStatus(setting: SignInSetting, flowId: string): Promise<ApprovalStatus> {
  const answer = await post<{ status?: unknown; next?: unknown; flowId?: unknown }>(setting, "/v1/auth/approval/status", { flowId });
  return { status: text(answer?.status) || "waiting", next: text(answer?.next), flowId: text(answer?.flowId) };
}

export async function sendAppCode(setting: SignInSetting, flowId: string): Promise<void> {
  await post(setting, "/v1/auth/code/app", { flowId });
}

export async function sendEmailCode(setting: SignInSetting, flowId: string, email: string): Promise<void> {
  await post(setting, "/v1/auth/code/email", { flowId, email });
}

export async function submitCode(setting: SignInSetting, flowId: string, code: string): Promise<FlowNext> {
  const answer = await post<{ next?: unknown; flowId?: unknown }>(setting, "/v1/auth/code", { flowId, code });
  return { next: text(answer?.next), flowId: text(answer?.flowId) };
}

export async function submitTotp(setting: SignInSetting, flowId: string, code: string): Promise<string> {
  return text((await post<{ next?: unknown }>(setting, "/v1/auth/login/totp", { flowId, code }))?.next);
}

export async function chooseUsername(setting: SignInSetting, flowId: string, username: string): Promise<void> {
  await post(setting, "/v1/accounts/signup/username", { flowId, username });
}

async function takeSession(setting: SignInSetting, answer: SessionAnswer | undefined, historyKey: Uint8Array | null): Promise<string> {
  await setting.storeTokens(answer?.session ?? {});
  const userId = text(answer?.user?.id);
  await setting.createVault(userId, historyKey);
  return userId;
}

/**
 * Makes the account's history key, sends it sealed under the recovery key (which never leaves
 * the device) to finish a sign-up or the service's call for a fresh key, and signs in; answers
 * the user id.
 */
export async function freshHistoryKey(setting: SignInSetting, signUp: boolean, flowId: string, recoveryKey: string): Promise<string> {
  const historyKey = newHistoryKey();
  const path = signUp ? "/v1/accounts/signup/complete" : "/v1/auth/login/new-password/finish";
  const body = { flowId, recoveryKey: await sealWithRecoveryKey(historyKey, recoveryKey), device: setting.device, transport: "bearer" };
  return takeSession(setting, await post<SessionAnswer>(setting, path, body), historyKey);
}

/**
 * Signs this device in to an existing account. The history key comes along only for a QR login
 * whose approver sealed it under the code's secret; otherwise the device obtains it later.
 */
export async function loginFinish(setting: SignInSetting, flowId: string, qrSecret?: Uint8Array): Promise<string> {
  const answer = await post<SessionAnswer>(setting, "/v1/auth/login/finish", { flowId, device: setting.device, transport: "bearer" });
  const sealed = text(answer?.qrKey);
  const historyKey = qrSecret && sealed !== "" ? await openQrSeal(sealed, qrSecret, text(answer?.user?.id)) : null;
  return takeSession(setting, answer, historyKey);
}
