import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody } from "../http/validate.ts";
import { badRequest, notFound } from "../http/errors.ts";
import { requireConfirmed } from "./auth-parts.ts";

/** The account's confirmed devices answer the login approvals that new devices ask for. */
export function approvalRoutes(app: App): Route[] {
  const { flows } = app;

  const openApproval = (caller: Caller, id: string) => {
    requireConfirmed(caller);
    const flow = flows.openApproval(id, caller.accountId, Date.now());
    if (!flow) throw notFound("approval_gone", "This login request is no longer open.");
    return flow;
  };

  return [
    signedIn("GET", "/v1/auth/approvals", (_req, caller) => {
      // only a confirmed device may answer, so only it is asked
      const open = caller.confirmed ? flows.openApprovals(caller.accountId, Date.now()) : [];
      return ok({ approvals: open.map((a) => ({ id: a.approval_id, deviceName: a.device_name, platform: a.platform })) });
    }),

    signedIn("POST", "/v1/auth/approvals/{id}", (req, caller) => {
      const body = parseBody(z.object({ number: z.number().int() }), req.body);
      const flow = openApproval(caller, req.params.id!);
      // one try: a wrong number may come from someone reading it off to the user, so the login stops
      const right = body.number === flow.number;
      app.db.transaction(() => {
        flows.answerApproval(flow.id_hash, right);
        if (!right) app.securityEvents.add(caller.accountId, "login_denied");
      })();
      if (!right) throw badRequest("wrong_number", "That number doesn’t match, so the login was stopped.");
      return ok();
    }),

    signedIn("POST", "/v1/auth/approvals/{id}/deny", (req, caller) => {
      parseBody(z.object({}), req.body);
      const flow = openApproval(caller, req.params.id!);
      app.db.transaction(() => {
        flows.answerApproval(flow.id_hash, false);
        app.securityEvents.add(caller.accountId, "login_denied");
      })();
      return ok();
    }),
  ];
}
