import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody } from "../http/validate.ts";
import { badRequest } from "../http/errors.ts";
import { newToken, tokenHash } from "../security/tokens.ts";
import { CODE_MS, issueCode, useCode } from "../security/codes.ts";
import { chargeCode, emailAddress, flowExpired, secretText, sixDigits } from "./auth-parts.ts";
import { finishPasswordLogin, loginFinishBody, loginStartBody, startPasswordLogin } from "./password-login.ts";

/** A reauth token is good for one sensitive change within five minutes, by the session it was given to. */
const REAUTH_TOKEN_MS = 300_000;

/** Reauthentication: a fresh proof of the password or of the account's e-mail before a sensitive change. */
export function reauthRoutes(app: App): Route[] {
  const { reauth, codes } = app;

  const reauthToken = (caller: Caller, now: number) => {
    const token = newToken();
    reauth.addToken(tokenHash(token), caller.sessionId, now + REAUTH_TOKEN_MS);
    return { reauthToken: token };
  };

  return [
    signedIn("POST", "/v1/auth/reauth/start", (req, caller) => {
      const body = parseBody(loginStartBody, req.body);
      return ok(startPasswordLogin(app, caller, "reauth", body.ke1));
    }),

    signedIn("POST", "/v1/auth/reauth/finish", (req, caller) => {
      const body = parseBody(loginFinishBody, req.body);
      const now = Date.now();
      finishPasswordLogin(app, caller, "reauth", body.flowId, body.ke3, now);
      return ok(reauthToken(caller, now));
    }),

    signedIn("POST", "/v1/auth/reauth/email/start", (req, caller) => {
      const body = parseBody(z.object({ email: z.string().max(320) }), req.body);
      const typed = emailAddress(body.email);
      const email = app.users.emailOf(caller.accountId);
      if (!email || email.toLowerCase() !== typed.toLowerCase()) throw badRequest("wrong_email", "This is not your account’s email.");
      chargeCode(app, email);
      const now = Date.now();
      const flowId = newToken();
      const key = tokenHash(flowId);
      reauth.addFlow(key, caller.sessionId, now + CODE_MS);
      const code = issueCode(codes, key, "email", now);
      app.mailer.sendCode(email, `Your Nalvek code: ${code}`, `Use ${code} to confirm it’s you. It works for 10 minutes. If you did not ask for it, someone may be using your account: log out your other devices.`, code, now);
      return ok({ flowId });
    }),

    signedIn("POST", "/v1/auth/reauth/email/finish", (req, caller) => {
      const body = parseBody(z.object({ flowId: secretText(), code: sixDigits() }), req.body);
      const now = Date.now();
      const key = tokenHash(body.flowId);
      if (!reauth.isLiveFlow(key, caller.sessionId, now)) throw flowExpired("This confirmation has expired. Start again.");
      useCode(codes, key, body.code, now);
      reauth.removeFlow(key);
      return ok(reauthToken(caller, now));
    }),
  ];
}
