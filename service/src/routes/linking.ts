import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody } from "../http/validate.ts";
import { conflict, notFound } from "../http/errors.ts";
import { requireConfirmed } from "./auth-parts.ts";

const noBody = z.object({});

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

/** A confirmed device answers for a new login of its account: "It’s me" confirms it, "End session" ends it. */
export function linkingRoutes(app: App): Route[] {
  return [
    signedIn("POST", "/v1/sessions/{id}/confirm", (req, caller) => {
      parseBody(noBody, req.body);
      const id = otherSession(app, caller, req.params.id!);
      app.sessions.confirm(id);
      app.hub.nudge({ sessionId: id });
      return ok();
    }),

    signedIn("POST", "/v1/sessions/{id}/deny", (req, caller) => {
      parseBody(noBody, req.body);
      const id = otherSession(app, caller, req.params.id!);
      app.sessions.end(id);
      app.securityEvents.add(caller.accountId, "login_denied");
      return ok();
    }),
  ];
}
