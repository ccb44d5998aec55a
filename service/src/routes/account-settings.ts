import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody } from "../http/validate.ts";
import { badRequest, conflict } from "../http/errors.ts";
import { newToken, tokenHash } from "../security/tokens.ts";
import { CODE_MS, CODE_TRIES, codeHash, newCode } from "../security/codes.ts";
import { chargeCode, emailAddress, flowExpired, requireConfirmed, secretText, sixDigits, spendReauthToken, username } from "./auth-parts.ts";
import { publicUser } from "./lookups.ts";
import { INACTIVITY_MONTHS } from "../settings.ts";
import { deleteAccount } from "../account-deletion.ts";

const emailStartBody = z.object({ reauthToken: secretText(), currentEmail: z.string().max(320), newEmail: z.string().max(320) });
const emailVerifyBody = z.object({ flowId: secretText(), currentCode: sixDigits(), newCode: sixDigits() });

const inactivityBody = z.object({ months: z.union(INACTIVITY_MONTHS.map((m) => z.literal(m))) });

const emailTaken = () => conflict("email_taken", "This email already has an account.");

/** The account's own settings: username, e-mail address, inactivity, deletion. Only a confirmed session changes them. */
export function accountSettingsRoutes(app: App): Route[] {
  const { db, users, flows, emailChanges } = app;

  return [
    signedIn("PUT", "/v1/accounts/me/username", (req, caller) => {
      const body = parseBody(z.object({ username: z.string().max(64) }), req.body);
      const name = username(body.username);
      requireConfirmed(caller);
      db.transaction(() => {
        if (publicUser(app, caller.accountId).username === name) return;
        const holder = users.byUsername(name);
        // a sign-up in progress holds the name it picked until it completes or ends
        if ((holder && holder.id !== caller.accountId) || flows.usernameHeld(name, "", Date.now()) || !users.setUsername(caller.accountId, name)) {
          throw conflict("username_taken", "This username is taken.");
        }
        app.securityEvents.add(caller.accountId, "username_changed");
      })();
      return ok({ username: name });
    }),

    signedIn("POST", "/v1/accounts/me/email/start", (req, caller) => {
      const body = parseBody(emailStartBody, req.body);
      requireConfirmed(caller);
      const current = emailAddress(body.currentEmail);
      const fresh = emailAddress(body.newEmail);
      const stored = users.emailOf(caller.accountId);
      if (!stored || stored.toLowerCase() !== current.toLowerCase()) throw badRequest("wrong_email", "This is not your account’s email.");
      if (fresh.toLowerCase() === stored.toLowerCase()) throw badRequest("same_email", "This is your account’s email already.");
      if (users.byEmail(fresh)) throw emailTaken();
      chargeCode(app, stored);
      chargeCode(app, fresh);
      const now = Date.now();
      spendReauthToken(app, caller, body.reauthToken, now);
      const flowId = newToken();
      const key = tokenHash(flowId);
      // one code for each address: the current one says the owner asked, the new one that it is theirs
      const [forCurrent, forNew] = [newCode(), newCode()];
      emailChanges.add(key, caller.sessionId, fresh, codeHash(`${key}:current`, forCurrent), codeHash(`${key}:new`, forNew), CODE_TRIES, now + CODE_MS);
      app.mailer.sendCode(
        stored,
        `Your Nalvek code: ${forCurrent}`,
        `Use ${forCurrent} to confirm moving your Nalvek account to another email. It works for 10 minutes. If you did not ask for it, someone may be using your account: log out your other devices.`,
        forCurrent,
        now,
      );
      app.mailer.sendCode(fresh, `Your Nalvek code: ${forNew}`, `Use ${forNew} to confirm this email for your Nalvek account. It works for 10 minutes.`, forNew, now);
      return ok({ flowId });
    }),

    signedIn("POST", "/v1/accounts/me/email/verify", (req, caller) => {
      const body = parseBody(emailVerifyBody, req.body);
      requireConfirmed(caller);
      const key = tokenHash(body.flowId);
      const change = emailChanges.live(key, caller.sessionId, Date.now());
      if (!change) throw flowExpired("This email change has expired. Start again.");
      if (change.current_code_hash !== codeHash(`${key}:current`, body.currentCode) || change.new_code_hash !== codeHash(`${key}:new`, body.newCode)) {
        const left = emailChanges.spendTry(key);
        if (left > 0) throw badRequest("invalid_code", "A code is not correct.", { remaining: left });
        emailChanges.remove(key);
        throw badRequest("invalid_code", "A code is not correct, and this email change has ended. Start again.", { remaining: 0 });
      }
      db.transaction(() => {
        emailChanges.remove(key);
        if (!users.setEmail(caller.accountId, change.new_email)) throw emailTaken();
        app.securityEvents.add(caller.accountId, "email_changed");
      })();
      return ok();
    }),

    signedIn("PUT", "/v1/accounts/me/inactivity", (req, caller) => {
      const body = parseBody(inactivityBody, req.body);
      requireConfirmed(caller);
      users.setInactiveDeleteMonths(caller.accountId, body.months);
      return ok();
    }),

    signedIn("POST", "/v1/accounts/me/delete", (req, caller) => {
      const body = parseBody(z.object({ reauthToken: secretText() }), req.body);
      requireConfirmed(caller);
      const now = Date.now();
      spendReauthToken(app, caller, body.reauthToken, now);
      deleteAccount(app, caller.accountId, now);
      return ok();
    }),
  ];
}
