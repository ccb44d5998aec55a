import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { encode, parseBody } from "../http/validate.ts";
import { notFound } from "../http/errors.ts";
import { requireConfirmed, sealedHistoryKey } from "./auth-parts.ts";

/** The history key sealed under the recovery key, which only the account's devices can open. */
export function recoveryKeyRoutes(app: App): Route[] {
  const { seals } = app;
  return [
    signedIn("GET", "/v1/accounts/me/recovery-key", (_req, caller) => {
      const seal = seals.recovery(caller.accountId);
      if (!seal) throw notFound("no_recovery_key", "This account has no recovery key.");
      return ok({ recoveryKey: encode(seal) });
    }),

    signedIn("PUT", "/v1/accounts/me/recovery-key", (req, caller) => {
      const body = parseBody(z.object({ recoveryKey: sealedHistoryKey() }), req.body);
      requireConfirmed(caller);
      app.db.transaction(() => {
        seals.setRecovery(caller.accountId, body.recoveryKey);
        app.securityEvents.add(caller.accountId, "recovery_key_changed");
      })();
      return ok();
    }),
  ];
}
