import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody } from "../http/validate.ts";
import { badRequest, conflict, ServiceError } from "../http/errors.ts";
import { newToken, tokenHash } from "../security/tokens.ts";
import { backupCodeHash, newBackupCodes, newTotpSecret, totpStep, totpUri } from "../security/totp.ts";
import { flowExpired, requireConfirmed, secretText, sixDigits, spendReauthToken } from "./auth-parts.ts";
import { publicUser } from "./lookups.ts";

const SETUP_MS = 600_000;
const SETUP_TRIES = 5;

const disableBody = z.object({ code: z.string().min(1).max(64), reauthToken: secretText().optional() });

/** The account's authenticator app (TOTP) and its backup codes. */
export function totpRoutes(app: App): Route[] {
  const { authenticators } = app;

  const refuseIfOn = (accountId: string) => {
    if (authenticators.of(accountId)) throw conflict("totp_enabled", "The authenticator is already on.");
  };

  const authenticatorOf = (accountId: string) => {
    const authenticator = authenticators.of(accountId);
    if (!authenticator) throw conflict("totp_not_enabled", "The authenticator is off.");
    return authenticator;
  };

  /** Wrong codes are counted per account, so that the settings cannot be used to guess them. */
  const refuseIfGuessing = (accountId: string) => {
    const wait = app.totpTries.waitFor(accountId);
    if (wait > 0) throw new ServiceError(429, "too_many_tries", "Too many wrong codes.", { retryAfter: wait });
  };

  const wrongCode = (accountId: string) => {
    app.totpTries.take(accountId);
    return badRequest("invalid_code", "That code is not correct.");
  };

  /** The time step of a right code from the app, now; a wrong one counts as a try. */
  const appCodeStep = (accountId: string, code: string, now: number): number => {
    const authenticator = authenticatorOf(accountId);
    const step = totpStep(authenticator.secret, code, authenticator.last_counter, now);
    if (step === null) throw wrongCode(accountId);
    return step;
  };

  return [
    signedIn("GET", "/v1/totp", (_req, caller) => {
      const enabled = authenticators.of(caller.accountId) !== undefined;
      return ok({ enabled, backupCodesRemaining: enabled ? authenticators.backupCodesLeft(caller.accountId) : 0 });
    }),

    signedIn("POST", "/v1/totp/setup", (_req, caller) => {
      requireConfirmed(caller);
      refuseIfOn(caller.accountId);
      const secret = newTotpSecret();
      const flowId = newToken();
      authenticators.addSetup(tokenHash(flowId), caller.accountId, secret, SETUP_TRIES, Date.now() + SETUP_MS);
      return ok({ flowId, uri: totpUri(secret, publicUser(app, caller.accountId).username), secret });
    }),

    signedIn("POST", "/v1/totp/enable", (req, caller) => {
      const body = parseBody(z.object({ flowId: secretText(), code: sixDigits() }), req.body);
      requireConfirmed(caller);
      refuseIfOn(caller.accountId);
      const now = Date.now();
      const key = tokenHash(body.flowId);
      const setup = authenticators.setup(key, caller.accountId, now);
      if (!setup) throw flowExpired("This set-up has expired. Start again.");
      const step = totpStep(setup.secret, body.code, -1, now);
      if (step === null) {
        const left = authenticators.spendSetupTry(key);
        if (left > 0) throw badRequest("invalid_code", "That code is not correct.", { remaining: left });
        authenticators.removeSetup(key);
        throw badRequest("invalid_code", "That code is not correct, and this set-up has ended. Start again.", { remaining: 0 });
      }
      const backupCodes = newBackupCodes();
      app.db.transaction(() => {
        authenticators.enable(caller.accountId, setup.secret, step, backupCodes.map((c) => backupCodeHash(caller.accountId, c)));
        authenticators.removeSetup(key);
        app.securityEvents.add(caller.accountId, "totp_enabled", now);
      })();
      return ok({ backupCodes });
    }),

    signedIn("POST", "/v1/totp/disable", (req, caller) => {
      const body = parseBody(disableBody, req.body);
      requireConfirmed(caller);
      const accountId = caller.accountId;
      authenticatorOf(accountId);
      refuseIfGuessing(accountId);
      const typed = body.code.trim();
      const now = Date.now();
      if (/^\d{6}$/.test(typed)) appCodeStep(accountId, typed, now);
      else {
        // a lost phone: a backup code, and a fresh proof that it is the owner who has it
        if (!authenticators.hasBackupCode(accountId, backupCodeHash(accountId, typed))) throw wrongCode(accountId);
        spendReauthToken(app, caller, body.reauthToken ?? "", now);
      }
      app.db.transaction(() => {
        authenticators.disable(accountId);
        app.securityEvents.add(accountId, "totp_disabled", now);
      })();
      return ok();
    }),

    signedIn("POST", "/v1/totp/backup-codes", (req, caller) => {
      const body = parseBody(z.object({ code: sixDigits() }), req.body);
      requireConfirmed(caller);
      const accountId = caller.accountId;
      authenticatorOf(accountId);
      refuseIfGuessing(accountId);
      const now = Date.now();
      const step = appCodeStep(accountId, body.code, now);
      const backupCodes = newBackupCodes();
      app.db.transaction(() => {
        authenticators.useCounter(accountId, step);
        authenticators.replaceBackupCodes(accountId, backupCodes.map((c) => backupCodeHash(accountId, c)));
        app.securityEvents.add(accountId, "backup_codes_regenerated", now);
      })();
      return ok({ backupCodes });
    }),
  ];
}
