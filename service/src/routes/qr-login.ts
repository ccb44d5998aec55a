import { z } from "zod";
import type { App } from "../app.ts";
import { ok, open, signedIn, type Route } from "../http/router.ts";
import { bytes, parseBody } from "../http/validate.ts";
import { conflict } from "../http/errors.ts";
import { newToken, tokenHash } from "../security/tokens.ts";
import { deviceDescriptor, flowExpired, requireConfirmed, secretText } from "./auth-parts.ts";
import { FLOW_MS, pow, signInFlow, TOTP_TRIES } from "./signin-flow.ts";

/**
 * A QR code is good for two minutes. The new device shows a fresh one every minute, and the one
 * before stays good until it runs out, so a code scanned just as it changes still works.
 */
export const QR_TOKEN_MS = 120_000;
/** The history key sealed under the code's secret: IV, the key and the tag. */
const QR_SEAL_BYTES = 60;

const qrToken = z.string().regex(/^[A-Za-z0-9_-]{43}$/, "must be a login code of 43 base64url characters");
const flowBody = z.object({ flowId: secretText() });
const approveBody = z.object({ qrToken, key: bytes(QR_SEAL_BYTES, QR_SEAL_BYTES).optional() });

const codeGone = () => flowExpired("This login code is no longer valid. Show a new one on the new device.");

/**
 * QR login: the new device shows a code, a confirmed device of an account approves it, and the
 * new device logs in to that account (login finish, shared with the e-mail flow). The secret in
 * the code never reaches the service; the history key sealed under it is relayed unread.
 */
export function qrLoginRoutes(app: App): Route[] {
  const { db, flows } = app;
  const { checkPow, flowOf, nextOf } = signInFlow(app);

  const issueToken = (flowHash: string, now: number): string => {
    const token = newToken();
    flows.addQrToken(flowHash, tokenHash(token), now + QR_TOKEN_MS);
    return token;
  };

  const flowShowing = (token: string, now: number) => {
    const flow = flows.byQrToken(tokenHash(token), now);
    if (!flow) throw codeGone();
    return flow;
  };

  return [
    open("POST", "/v1/auth/qr/start", (req) => {
      const body = parseBody(z.object({ pow, device: deviceDescriptor }), req.body);
      const now = Date.now();
      checkPow(body.pow, "qr", now);
      const flowId = newToken();
      const key = tokenHash(flowId);
      const token = db.transaction(() => {
        flows.add({
          idHash: key,
          kind: "qr",
          email: null,
          userId: null,
          number: 0,
          deviceName: body.device.name,
          platform: body.device.platform,
          appVersion: body.device.appVersion,
          totpTries: TOTP_TRIES,
          expiresAt: now + FLOW_MS,
        });
        return issueToken(key, now);
      })();
      return ok({ flowId, qrToken: token });
    }),

    open("POST", "/v1/auth/qr/refresh", (req) => {
      const body = parseBody(flowBody, req.body);
      const now = Date.now();
      const { flow, key } = flowOf(body.flowId, now, ["qr"]);
      if (flow.approval) throw conflict("wrong_step", "This login was already approved.");
      return ok({ qrToken: db.transaction(() => issueToken(key, now))() });
    }),

    open("POST", "/v1/auth/qr/status", (req) => {
      const body = parseBody(flowBody, req.body);
      const { flow } = flowOf(body.flowId, Date.now(), ["qr"]);
      return ok(flow.approval === "approved" ? { status: "approved", next: nextOf(flow) } : { status: "waiting" });
    }),

    signedIn("POST", "/v1/auth/qr/peek", (req, caller) => {
      const body = parseBody(z.object({ qrToken }), req.body);
      requireConfirmed(caller);
      const flow = flowShowing(body.qrToken, Date.now());
      return ok({ deviceName: flow.device_name, platform: flow.platform });
    }),

    signedIn("POST", "/v1/auth/qr/approve", (req, caller) => {
      const body = parseBody(approveBody, req.body);
      requireConfirmed(caller);
      db.transaction(() => {
        const flow = flowShowing(body.qrToken, Date.now());
        flows.approveQr(flow.id_hash, caller.accountId, body.key ?? null);
      })();
      return ok();
    }),
  ];
}
