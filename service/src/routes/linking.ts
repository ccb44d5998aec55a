import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import type { KeyRequestRow } from "../store/key-requests.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { bytes, encode, parseBody } from "../http/validate.ts";
import { conflict, forbidden, notFound } from "../http/errors.ts";
import { requireConfirmed } from "./auth-parts.ts";

// Byte lengths of the handoff: X25519 public keys, the SHA-256 commitment, the nonces, the answer
// (answerer nonce and public key) and the sealed reply (answerer public key, IV, key and tag).
const PUBLIC_KEY = 32;
const COMMITMENT = 32;
const NONCE = 16;
const ANSWER = 48;
const SEALED_REPLY = 92;

const noBody = z.object({});
const requestBody = z.object({ publicKey: bytes(PUBLIC_KEY, PUBLIC_KEY), commit: bytes(COMMITMENT, COMMITMENT) });
const revealBody = z.object({ nonce: bytes(NONCE, NONCE) });
/** `request` names the key request being answered by its public key, as the sessions list shows it. */
const answerBody = z.object({ answer: bytes(ANSWER, ANSWER), request: bytes(PUBLIC_KEY, PUBLIC_KEY) });
const replyBody = z.object({ sealed: bytes(SEALED_REPLY, SEALED_REPLY), request: bytes(PUBLIC_KEY, PUBLIC_KEY) });

const noRequest = () => notFound("no_key_request", "This device’s request for your messages is no longer open.");

/**
 * Another live session of the caller's account, which a confirmed session of that account may
 * answer for; anyone else's is "not found".
 */
export function otherSession(app: App, caller: Caller, id: string): string {
  requireConfirmed(caller);
  if (!app.sessions.records.isLive(id, caller.accountId)) throw notFound("session_not_found", "No such session.");
  if (id === caller.sessionId) throw conflict("own_session", "This is the session of this device.");
  return id;
}

/**
 * The members of a session entry that show its key request: to confirmed sessions only, and once
 * answered only to the session that answered it, which alone may go on with the exchange.
 */
export function keyRequestMembers(request: KeyRequestRow | undefined, viewer: Caller) {
  if (!request || !viewer.confirmed) return {};
  if (request.answered_by !== null && request.answered_by !== viewer.sessionId) return {};
  return {
    keyRequest: encode(request.public_key),
    keyCommit: encode(request.commitment),
    ...(request.reveal ? { keyReveal: encode(request.reveal) } : {}),
  };
}

/**
 * Linking a new login from a confirmed device: "It’s me" confirms it, "End session" ends it, and
 * the verified handoff of the history key. A device without the key asks with a public key and a
 * commitment to its nonce; a confirmed device of the account answers with its nonce and public
 * key; the requester reveals its nonce; the answerer, once the codes matched, sends the history
 * key sealed to the requester. The service relays all of it as opaque bytes and checks only who
 * may do which step, and in which order.
 */
export function linkingRoutes(app: App): Route[] {
  const { db, keyRequests, hub } = app;

  /** The open request of a confirmed session, as the answerer named it. */
  const requestOf = (sessionId: string, named: Buffer): KeyRequestRow => {
    if (!app.sessions.records.isConfirmed(sessionId)) throw conflict("session_not_confirmed", "Confirm this login first.");
    const request = keyRequests.of(sessionId);
    if (!request || !request.public_key.equals(named)) throw noRequest();
    return request;
  };

  return [
    signedIn("POST", "/v1/sessions/{id}/confirm", (req, caller) => {
      parseBody(noBody, req.body);
      const id = otherSession(app, caller, req.params.id!);
      app.sessions.confirm(id);
      hub.nudge({ sessionId: id });
      return ok();
    }),

    signedIn("POST", "/v1/sessions/{id}/deny", (req, caller) => {
      parseBody(noBody, req.body);
      const id = otherSession(app, caller, req.params.id!);
      app.sessions.end(id);
      app.securityEvents.add(caller.accountId, "login_denied");
      return ok();
    }),

    signedIn("POST", "/v1/sessions/key-request", (req, caller) => {
      const body = parseBody(requestBody, req.body);
      keyRequests.open(caller.sessionId, caller.accountId, body.publicKey, body.commit, Date.now());
      hub.nudge({ accountId: caller.accountId });
      return ok();
    }),

    signedIn("GET", "/v1/sessions/key-request", (_req, caller) => {
      const request = keyRequests.of(caller.sessionId);
      if (!request) throw noRequest();
      // the reply goes out once: with it the request is done
      if (request.reply) keyRequests.remove(caller.sessionId);
      return ok({ ...(request.answer ? { answer: encode(request.answer) } : {}), ...(request.reply ? { reply: encode(request.reply) } : {}) });
    }),

    signedIn("POST", "/v1/sessions/key-reveal", (req, caller) => {
      const body = parseBody(revealBody, req.body);
      const request = keyRequests.of(caller.sessionId);
      if (!request) throw noRequest();
      if (!request.answer) throw conflict("not_answered", "No device has answered this request yet.");
      if (request.reveal && !request.reveal.equals(body.nonce)) throw conflict("already_revealed", "This request’s nonce was revealed already.");
      keyRequests.reveal(caller.sessionId, body.nonce);
      hub.nudge({ sessionId: request.answered_by! });
      return ok();
    }),

    signedIn("DELETE", "/v1/sessions/key-request", (req, caller) => {
      parseBody(noBody, req.body);
      keyRequests.remove(caller.sessionId);
      return ok();
    }),

    signedIn("POST", "/v1/sessions/{id}/key-answer", (req, caller) => {
      const body = parseBody(answerBody, req.body);
      const id = otherSession(app, caller, req.params.id!);
      db.transaction(() => {
        requestOf(id, body.request);
        if (!keyRequests.answer(id, body.answer, caller.sessionId)) throw conflict("already_answered", "Another device has answered this request.");
      })();
      hub.nudge({ sessionId: id });
      return ok();
    }),

    signedIn("POST", "/v1/sessions/{id}/history-key", (req, caller) => {
      const body = parseBody(replyBody, req.body);
      const id = otherSession(app, caller, req.params.id!);
      db.transaction(() => {
        const request = requestOf(id, body.request);
        if (request.answered_by !== caller.sessionId) throw forbidden("not_answerer", "Only the device that answered this request may send the key.");
        if (!request.reveal) throw conflict("not_revealed", "The other device has not shown its code yet.");
        if (!keyRequests.reply(id, body.sealed)) throw conflict("already_sent", "The key was sent already.");
      })();
      hub.nudge({ sessionId: id });
      return ok();
    }),
  ];
}
