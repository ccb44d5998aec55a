import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import { forbidden, notFound, ServiceError } from "../http/errors.ts";
import { newToken, tokenHash } from "../security/tokens.ts";
import { flowExpired, secretText } from "./auth-parts.ts";
import { PASSWORD_TRIES, PASSWORD_TRIES_WINDOW_MS } from "../settings.ts";

/** Logging in with the account password over OPAQUE, for unlocking the history key and for reauthentication. */

const EXCHANGE_MS = 300_000;

/** Base64url of exactly `length` bytes, kept as text for the OPAQUE library. */
const opaqueMessage = (length: number) =>
  z
    .string()
    .max(Math.ceil((length * 4) / 3))
    .refine((s) => /^[A-Za-z0-9_-]*$/.test(s) && Buffer.from(s, "base64url").length === length, `must be ${length} bytes in base64url`);

export const loginStartBody = z.object({ ke1: opaqueMessage(96) });
export const loginFinishBody = z.object({ flowId: secretText(), ke3: opaqueMessage(64) });
export const registrationRequest = () => opaqueMessage(32);
export const registrationRecord = () => opaqueMessage(192);

export type PasswordPurpose = "unlock" | "reauth";

function triesLeft(app: App, accountId: string, now: number): { left: number; oldest: number | null } {
  const { count, oldest } = app.passwordFlows.triesSince(accountId, now - PASSWORD_TRIES_WINDOW_MS);
  return { left: Math.max(0, PASSWORD_TRIES - count), oldest };
}

/**
 * Starts a password login. Each start counts as a try, since a wrong password shows on the
 * client, which then never finishes; a finish with the right password gives the try back.
 */
export function startPasswordLogin(app: App, caller: Caller, purpose: PasswordPurpose, ke1: string, now = Date.now()) {
  const file = app.seals.password(caller.accountId);
  if (!file) throw notFound("no_password", "This account has no password.");
  const { left, oldest } = triesLeft(app, caller.accountId, now);
  if (left === 0) {
    const wait = Math.max(1, Math.ceil((oldest! + PASSWORD_TRIES_WINDOW_MS - now) / 1000));
    throw new ServiceError(429, "too_many_tries", "Too many password tries.", { retryAfter: wait });
  }
  const { ke2, state } = app.passwords.startLogin(caller.accountId, file.record, ke1);
  const flowId = newToken();
  app.db.transaction(() => {
    app.passwordFlows.addTry(caller.accountId, now);
    app.passwordFlows.add(tokenHash(flowId), caller.sessionId, purpose, state, now + EXCHANGE_MS);
  })();
  return { ke2, flowId, left: left - 1 };
}

/** Finishes a password login of this session; a wrong password fails with the tries left. */
export function finishPasswordLogin(app: App, caller: Caller, purpose: PasswordPurpose, flowId: string, ke3: string, now = Date.now()): void {
  const exchange = app.passwordFlows.take(tokenHash(flowId), caller.sessionId, purpose, now);
  if (!exchange) throw flowExpired("This password check has expired. Start again.");
  if (!app.passwords.finishLogin(exchange.state!, ke3)) {
    app.securityEvents.add(caller.accountId, "password_failed", now);
    throw forbidden("invalid_password", "The password is not correct.", { remaining: triesLeft(app, caller.accountId, now).left });
  }
  app.passwordFlows.clearTries(caller.accountId);
}
