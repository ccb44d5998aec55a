// Reauthentication: the short proof of identity that sensitive account changes send as
// `reauthToken`, by the account's password (OPAQUE) or by a code sent to its email.
import { unwrap } from "../platform/api/client";
import type { IdentityApi } from "../platform/device/setup";
import { WrongPassword } from "./errors";
import { finishLogin, startLogin } from "./opaque";

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function post<T>(api: IdentityApi, path: string, body: Record<string, unknown>): Promise<T | undefined> {
  return api.withSession(() => unwrap(api.client.post<T>(path, { body })));
}

/** A reauth token for the password; a wrong one fails with `WrongPassword` before a second call. */
export async function reauthWithPassword(api: IdentityApi, password: string): Promise<string> {
  const login = await startLogin(password);
  const started = await post<{ ke2?: unknown; flowId?: unknown }>(api, "/v1/auth/reauth/start", { ke1: login.ke1 });
  const finished = await finishLogin(password, login.state, text(started?.ke2));
  if (!finished) throw new WrongPassword();
  const answer = await post<{ reauthToken?: unknown }>(api, "/v1/auth/reauth/finish", { flowId: text(started?.flowId), ke3: finished.ke3 });
  return text(answer?.reauthToken);
}

/** Sends a code to the account's email; answers the flow id the code goes with. */
export async function startEmailReauth(api: IdentityApi, email: string): Promise<string> {
  return text((await post<{ flowId?: unknown }>(api, "/v1/auth/reauth/email/start", { email }))?.flowId);
}

export async function finishEmailReauth(api: IdentityApi, flowId: string, code: string): Promise<string> {
  return text((await post<{ reauthToken?: unknown }>(api, "/v1/auth/reauth/email/finish", { flowId, code }))?.reauthToken);
}
