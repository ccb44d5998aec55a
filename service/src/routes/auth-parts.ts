import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller, SessionTokens } from "../security/sessions.ts";
import { bytes } from "../http/validate.ts";
import { badRequest, forbidden, ServiceError } from "../http/errors.ts";
import { tokenHash } from "../security/tokens.ts";

// The parts that the sign-in, reauthentication and history-key paths share.

const EMAIL = /^[^\s@]{1,64}@[^\s@.]+(\.[^\s@.]+)+$/;
const USERNAME = /^[A-Za-z0-9_]{3,32}$/;
/** A sealed history key: version 1, IV, the key and the tag. */
const SEAL_BYTES = 61;

/** Flow ids and tokens handed out by the service, as they come back. */
export const secretText = () => z.string().min(1).max(128);

/** The device descriptor sent with sign-in calls. */
export const deviceDescriptor = z.object({
  name: z.string().min(1).max(100),
  platform: z.string().min(1).max(50),
  appVersion: z.string().min(1).max(50),
});
export type DeviceDescriptor = z.output<typeof deviceDescriptor>;

export const sealedHistoryKey = () => bytes(SEAL_BYTES, SEAL_BYTES).refine((b) => b[0] === 1, "must be a version-1 sealed history key");

/** A six-digit code as typed; anything else is refused before it costs a try. */
export const sixDigits = () => z.string().regex(/^\d{6}$/, "must be six digits");

/** An e-mail address as typed, trimmed; refused in words a person understands. */
export function emailAddress(typed: string): string {
  const email = typed.trim();
  if (email.length > 254 || !EMAIL.test(email)) throw badRequest("invalid_email", "Enter a valid email address.");
  return email;
}

/** A username as typed: trimmed, one leading at-sign dropped. */
export function username(typed: string): string {
  const name = typed.trim().replace(/^@/, "");
  if (!USERNAME.test(name)) throw badRequest("invalid_username", "Use 3–32 letters, numbers or underscores.");
  return name;
}

export const flowExpired = (message = "This sign-in has expired. Start again.") => new ServiceError(410, "flow_expired", message);

export function requireConfirmed(caller: Caller): void {
  if (!caller.confirmed) throw forbidden("not_confirmed", "Confirm this device from another of your devices first.");
}

/** Spends a reauth token of the caller's; a sensitive change goes no further without one. */
export function spendReauthToken(app: App, caller: Caller, token: string, now = Date.now()): void {
  if (!app.reauth.takeToken(tokenHash(token), caller.sessionId, now)) throw forbidden("reauth_required", "Confirm it’s you again first.");
}

/** Counts a code sent to an address; refuses once the hour's share is spent. */
export function chargeCode(app: App, email: string): void {
  const wait = app.codeSends.take(email.toLowerCase());
  if (wait > 0) throw new ServiceError(429, "too_many_codes", "Too many codes were sent to this address.", { retryAfter: wait });
}

/** The session part of a sign-in answer. */
export const sessionAnswer = (tokens: SessionTokens) => ({ id: tokens.sessionId, accessToken: tokens.accessToken, refreshToken: tokens.refreshToken });
