import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { encode, parseBody } from "../http/validate.ts";
import { newToken, tokenHash } from "../security/tokens.ts";
import { flowExpired, requireConfirmed, sealedHistoryKey, secretText, spendReauthToken } from "./auth-parts.ts";
import { finishPasswordLogin, loginFinishBody, loginStartBody, registrationRecord, registrationRequest, startPasswordLogin } from "./password-login.ts";

const REGISTRATION_MS = 300_000;

const passwordStartBody = z.object({ reauthToken: secretText(), registrationRequest: registrationRequest() });
const passwordFinishBody = z.object({ flowId: secretText(), registrationRecord: registrationRecord(), historyKey: sealedHistoryKey() });

/** The account password (OPAQUE) and the history key sealed under it. */
export function passwordRoutes(app: App): Route[] {
  const { seals, passwordFlows } = app;

  return [
    signedIn("POST", "/v1/auth/unlock/password/start", (req, caller) => {
      const body = parseBody(loginStartBody, req.body);
      return ok(startPasswordLogin(app, caller, "unlock", body.ke1));
    }),

    signedIn("POST", "/v1/auth/unlock/password/finish", (req, caller) => {
      const body = parseBody(loginFinishBody, req.body);
      finishPasswordLogin(app, caller, "unlock", body.flowId, body.ke3);
      return ok({ historyKey: encode(seals.password(caller.accountId)!.seal) });
    }),

    signedIn("POST", "/v1/accounts/me/password/start", (req, caller) => {
      const body = parseBody(passwordStartBody, req.body);
      requireConfirmed(caller);
      const registrationResponse = app.passwords.registrationResponse(caller.accountId, body.registrationRequest);
      const now = Date.now();
      spendReauthToken(app, caller, body.reauthToken, now);
      const flowId = newToken();
      passwordFlows.add(tokenHash(flowId), caller.sessionId, "register", null, now + REGISTRATION_MS);
      return ok({ registrationResponse, flowId });
    }),

    signedIn("POST", "/v1/accounts/me/password/finish", (req, caller) => {
      const body = parseBody(passwordFinishBody, req.body);
      requireConfirmed(caller);
      app.passwords.checkRecord(caller.accountId, body.registrationRecord);
      if (!passwordFlows.take(tokenHash(body.flowId), caller.sessionId, "register", Date.now())) throw flowExpired("This password change has expired. Start again.");
      app.db.transaction(() => {
        seals.setPassword(caller.accountId, { record: body.registrationRecord, seal: body.historyKey });
        passwordFlows.clearTries(caller.accountId);
        app.securityEvents.add(caller.accountId, "password_changed");
      })();
      return ok();
    }),
  ];
}
