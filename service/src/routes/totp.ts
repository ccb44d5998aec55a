import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody } from "../http/validate.ts";
import { badRequest, conflict } from "../http/errors.ts";
import { newToken, tokenHash } from "../security/tokens.ts";
import { backupCodeHash, newBackupCodes, newTotpSecret, totpStep, totpUri } from "../security/totp.ts";
import { flowExpired, requireConfirmed, secretText, sixDigits } from "./auth-parts.ts";
import { publicUser } from "./lookups.ts";

const SETUP_MS = 600_000;
const SETUP_TRIES = 5;

/** The account's authenticator app (TOTP) and its backup codes. */
export function totpRoutes(app: App): Route[] {
  const { authenticators } = app;

  const refuseIfOn = (accountId: string) => {
    if (authenticators.of(accountId)) throw conflict("totp_enabled", "The authenticator is already on.");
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
  ];
}
