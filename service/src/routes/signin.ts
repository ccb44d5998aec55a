import { randomInt } from "node:crypto";
import { z } from "zod";
import type { App } from "../app.ts";
import type { FlowKind } from "../store/flows.ts";
import { ok, open, type Route } from "../http/router.ts";
import { parseBody } from "../http/validate.ts";
import { badRequest, conflict, ServiceError } from "../http/errors.ts";
import { newId, newToken, tokenHash } from "../security/tokens.ts";
import { issueCode, useCode } from "../security/codes.ts";
import { backupCodeHash, totpStep } from "../security/totp.ts";
import { chargeCode, deviceDescriptor, emailAddress, sealedHistoryKey, secretText, sessionAnswer, sixDigits, username } from "./auth-parts.ts";
import { FLOW_MS, pow, signInFlow, TOTP_TRIES } from "./signin-flow.ts";

const CHALLENGE_MS = 300_000;
/** The finishing paths take a QR flow too; the stage decides whether it may finish. */
const ANY_FLOW: FlowKind[] = ["signup", "login", "qr"];

const purpose = z.enum(["login", "qr"]);
const flowBody = z.object({ flowId: secretText() });
const startBody = z.object({ email: z.string().max(320), pow, device: deviceDescriptor });
const finishBody = flowBody.extend({ device: deviceDescriptor, transport: z.literal("bearer") });
const creatingBody = finishBody.extend({ recoveryKey: sealedHistoryKey() });

/** The e-mail sign-in and sign-up, and the login finish that QR flows share. */
export function signInRoutes(app: App): Route[] {
  const { db, users, flows, codes, seals, authenticators, sessions } = app;
  const { checkPow, flowOf, keyStage, nextOf, atStage, descriptor, openLogin } = signInFlow(app);

  /** A wrong authenticator or backup code costs one of the flow's tries; the last one ends the flow. */
  const wrongTotp = (key: string): ServiceError => {
    const left = flows.spendTotpTry(key);
    if (left > 0) return badRequest("invalid_code", "That code is not correct.", { remaining: left });
    flows.remove(key);
    return badRequest("invalid_code", "That code is not correct, and this login has ended. Start again.", { remaining: 0 });
  };

  return [
    open("POST", "/v1/pow/challenge", (req) => {
      const body = parseBody(z.object({ purpose }), req.body);
      const wait = app.signIns.take(req.remoteAddress);
      if (wait > 0) throw new ServiceError(429, "rate_limited", "Too many sign-ins from this address.", { retryAfter: wait });
      const challenge = newToken();
      const difficulty = app.limits.powDifficulty;
      app.challenges.add(challenge, body.purpose, difficulty, Date.now() + CHALLENGE_MS);
      return ok({ challenge, difficulty });
    }),

    open("POST", "/v1/auth/start", (req) => {
      const body = parseBody(startBody, req.body);
      const email = emailAddress(body.email);
      const now = Date.now();
      checkPow(body.pow, "login", now);
      const accountId = users.byEmail(email) ?? null;
      // a number only for an account with a device that can type it
      const number = accountId && sessions.records.anyConfirmed(accountId) ? randomInt(10, 100) : 0;
      const flowId = newToken();
      flows.add({
        idHash: tokenHash(flowId),
        kind: accountId ? "login" : "signup",
        email,
        userId: accountId,
        number,
        deviceName: body.device.name,
        platform: body.device.platform,
        appVersion: body.device.appVersion,
        totpTries: TOTP_TRIES,
        expiresAt: now + FLOW_MS,
      });
      return ok({ flowId, number });
    }),

    open("POST", "/v1/auth/code/email", (req) => {
      const body = parseBody(flowBody.extend({ email: z.string().max(320) }), req.body);
      const now = Date.now();
      const { flow, key } = flowOf(body.flowId, now);
      atStage(flow, "confirm");
      if (emailAddress(body.email).toLowerCase() !== flow.email!.toLowerCase()) throw badRequest("email_mismatch", "This is not the email this login started with.");
      chargeCode(app, flow.email!);
      const code = issueCode(codes, key, "email", now);
      const text = `Your ${flow.kind === "signup" ? "sign-up" : "login"} code is ${code}. It works for 10 minutes. If you did not ask for it, you can ignore this email.`;
      app.mailer.sendCode(flow.email!, `Your Nalvek code: ${code}`, text, code, now);
      return ok();
    }),

    open("POST", "/v1/auth/code/app", (req) => {
      const body = parseBody(flowBody, req.body);
      const now = Date.now();
      const { flow, key } = flowOf(body.flowId, now);
      atStage(flow, "confirm");
      // a sign-up has no devices to post to, but answers and counts the same, so that nobody learns whether the address has an account
      chargeCode(app, flow.email!);
      const code = issueCode(codes, key, "app", now);
      if (flow.user_id) {
        app.official.add(`Your login code is ${code}. Someone is logging in to your account on ${flow.device_name}. If that is not you, do not give this code to anyone.`, now, flow.user_id);
        app.hub.sendToAccount(flow.user_id, { type: "official" });
      }
      return ok();
    }),

    open("POST", "/v1/auth/code", (req) => {
      const body = parseBody(flowBody.extend({ code: sixDigits() }), req.body);
      const now = Date.now();
      const { flow, key } = flowOf(body.flowId, now);
      atStage(flow, "confirm");
      // not in a transaction: a wrong code's spent try must stay spent
      flows.confirm(key, useCode(codes, key, body.code, now));
      return ok({ next: nextOf(flows.live(key, now)!), flowId: body.flowId });
    }),

    open("POST", "/v1/auth/approval/ask", (req) => {
      const body = parseBody(flowBody, req.body);
      const { flow, key } = flowOf(body.flowId, Date.now());
      atStage(flow, "confirm");
      if (flow.number !== 0) {
        flows.askApproval(key, newId());
        app.hub.nudge({ accountId: flow.user_id! });
      }
      return ok();
    }),

    open("POST", "/v1/auth/approval/status", (req) => {
      const body = parseBody(flowBody, req.body);
      const { flow } = flowOf(body.flowId, Date.now());
      if (flow.approval === "denied") return ok({ status: "denied" });
      if (flow.approval === "approved") return ok({ status: "approved", next: nextOf(flow), flowId: body.flowId });
      return ok({ status: "waiting" });
    }),

    open("POST", "/v1/auth/login/totp", (req) => {
      const body = parseBody(flowBody.extend({ code: z.string().min(1).max(64) }), req.body);
      const now = Date.now();
      const { flow, key } = flowOf(body.flowId, now);
      atStage(flow, "totp");
      const accountId = flow.user_id!;
      const typed = body.code.trim();
      const passed = db.transaction(() => {
        if (/^\d{6}$/.test(typed)) {
          const authenticator = authenticators.of(accountId)!;
          const step = totpStep(authenticator.secret, typed, authenticator.last_counter, now);
          if (step === null) return false;
          authenticators.useCounter(accountId, step);
        } else if (!authenticators.takeBackupCode(accountId, backupCodeHash(accountId, typed))) return false;
        flows.passTotp(key);
        return true;
      })();
      if (!passed) throw wrongTotp(key);
      return ok({ next: keyStage(accountId) });
    }),

    open("POST", "/v1/accounts/signup/username", (req) => {
      const body = parseBody(flowBody.extend({ username: z.string().max(64) }), req.body);
      const name = username(body.username);
      const now = Date.now();
      const { flow, key } = flowOf(body.flowId, now);
      atStage(flow, "username", "complete");
      db.transaction(() => {
        if (users.byUsername(name) || flows.usernameHeld(name, key, now)) throw conflict("username_taken", "This username is taken.");
        flows.setUsername(key, name);
      })();
      return ok();
    }),

    open("POST", "/v1/accounts/signup/complete", (req) => {
      const body = parseBody(creatingBody, req.body);
      const now = Date.now();
      const { flow, key } = flowOf(body.flowId, now);
      atStage(flow, "complete");
      return db.transaction(() => {
        if (users.byEmail(flow.email!)) throw conflict("email_taken", "This email already has an account. Log in instead.");
        const accountId = users.createAccount(flow.username!, flow.email!, now);
        if (!accountId) throw conflict("username_taken", "This username is taken.");
        seals.setRecovery(accountId, body.recoveryKey);
        const tokens = sessions.open(accountId, descriptor(body.device, true), now);
        flows.remove(key);
        return ok({ session: sessionAnswer(tokens), user: { id: accountId, username: flow.username! }, confirmed: true, hasPassword: false });
      })();
    }),

    open("POST", "/v1/auth/login/new-password/finish", (req) => {
      const body = parseBody(creatingBody, req.body);
      const { flow, key } = flowOf(body.flowId, Date.now(), ANY_FLOW);
      atStage(flow, "new_password");
      return db.transaction(() => {
        seals.setRecovery(flow.user_id!, body.recoveryKey);
        return ok(openLogin(flow, key, body.device));
      })();
    }),

    open("POST", "/v1/auth/login/finish", (req) => {
      const body = parseBody(finishBody, req.body);
      const { flow, key } = flowOf(body.flowId, Date.now(), ANY_FLOW);
      atStage(flow, "password", "finish");
      return db.transaction(() => ok(openLogin(flow, key, body.device)))();
    }),
  ];
}
