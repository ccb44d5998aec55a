// The account's sessions and login approvals as device linking reads and answers them: which
// sessions wait for a confirmation or ask for the history key, and the number approvals of
// email sign-ins on new devices.
import { unwrap } from "../platform/api/client";
import type { IdentityApi } from "../platform/device/setup";

export interface LinkingSession {
  id: string;
  current: boolean;
  confirmed: boolean;
  needsAnswer: boolean;
  deviceName: string;
  platform: string;
  /** The requester's public key (base64url) while the session has an open key request, else empty. */
  keyRequest: string;
  keyCommit: string;
  keyReveal: string;
}

export interface LoginApproval {
  id: string;
  deviceName: string;
  platform: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function items(answer: unknown, member: string): Record<string, unknown>[] {
  const list = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>)[member] : undefined;
  return Array.isArray(list) ? list.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null) : [];
}

export function readLinkingSessions(answer: unknown): LinkingSession[] {
  return items(answer, "sessions").map((raw) => ({
    id: text(raw["id"]),
    current: raw["current"] === true,
    confirmed: raw["confirmed"] === true,
    needsAnswer: raw["needsAnswer"] === true,
    deviceName: text(raw["deviceName"]),
    platform: text(raw["platform"]),
    keyRequest: text(raw["keyRequest"]),
    keyCommit: text(raw["keyCommit"]),
    keyReveal: text(raw["keyReveal"]),
  }));
}

export async function listLinkingSessions(api: IdentityApi): Promise<LinkingSession[]> {
  return readLinkingSessions(await api.withSession(() => unwrap(api.client.get("/v1/sessions"))));
}

export async function listApprovals(api: IdentityApi): Promise<LoginApproval[]> {
  const answer = await api.withSession(() => unwrap(api.client.get("/v1/auth/approvals")));
  return items(answer, "approvals").map((raw) => ({ id: text(raw["id"]), deviceName: text(raw["deviceName"]), platform: text(raw["platform"]) }));
}

function post(api: IdentityApi, path: string, id: string, body?: Record<string, unknown>): Promise<void> {
  return api.withSession(async () => void (await unwrap(api.client.post(path, body ? { params: { id }, body } : { params: { id } }))));
}

/** Fails with `ApiError` "wrong_number" (the login is stopped) or "approval_gone". */
export const answerApproval = (api: IdentityApi, id: string, number: number) => post(api, "/v1/auth/approvals/{id}", id, { number });
export const denyApproval = (api: IdentityApi, id: string) => post(api, "/v1/auth/approvals/{id}/deny", id);
export const confirmSession = (api: IdentityApi, id: string) => post(api, "/v1/sessions/{id}/confirm", id);
export const denySession = (api: IdentityApi, id: string) => post(api, "/v1/sessions/{id}/deny", id);
