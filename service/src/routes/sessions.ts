import { z } from "zod";
import type { App } from "../app.ts";
import { ok, open, signedIn, type Route } from "../http/router.ts";
import { parseBody } from "../http/validate.ts";
import { forbidden, notFound } from "../http/errors.ts";
import { publicUser } from "./lookups.ts";
import { keyRequestMembers } from "./linking.ts";
import { requireConfirmed } from "./auth-parts.ts";
import { SECURITY_EVENTS_MS } from "../settings.ts";

const refreshBody = z.object({ transport: z.literal("bearer"), refreshToken: z.string().min(1).max(256) });
const logoutBody = z.object({ reason: z.string().max(64).optional() });
/** The choices of "Log out devices unused for". */
const ttlBody = z.object({ ttlDays: z.union([z.literal(7), z.literal(30), z.literal(90), z.literal(180), z.literal(365)]) });

const DAY = 86_400_000;
const EVENTS_LISTED = 100;

function lastActive(at: number, now: number): string {
  const age = now - at;
  if (age < DAY) return "today";
  if (age < 7 * DAY) return "this_week";
  if (age < 30 * DAY) return "this_month";
  return "older";
}

export function sessionRoutes(app: App): Route[] {
  const { records } = app.sessions;
  return [
    open("POST", "/v1/auth/refresh", (req) => {
      const body = parseBody(refreshBody, req.body);
      const tokens = app.sessions.refresh(body.refreshToken);
      return ok({ accessToken: tokens.accessToken, refreshToken: tokens.refreshToken });
    }),

    signedIn("POST", "/v1/auth/logout", (req, caller) => {
      parseBody(logoutBody, req.body);
      app.sessions.end(caller.sessionId);
      return ok();
    }),

    signedIn("GET", "/v1/accounts/me", (_req, caller) => {
      const user = publicUser(app, caller.accountId);
      return ok({
        id: user.id,
        username: user.username,
        confirmed: caller.confirmed,
        hasPassword: app.seals.password(caller.accountId) !== null,
        hasRecoveryKey: app.seals.recovery(caller.accountId) !== null,
        profileLink: true,
        inactiveDeleteMonths: app.users.inactiveDeleteMonths(caller.accountId),
        sessionTtlDays: app.users.sessionTtlDays(caller.accountId),
      });
    }),

    signedIn("GET", "/v1/sessions", (_req, caller) => {
      const now = Date.now();
      const live = records.liveOf(caller.accountId);
      // a login waits for an answer when a confirmed device is there to give it
      const answerable = live.some((r) => r.confirmed === 1);
      const requests = new Map(app.keyRequests.ofAccount(caller.accountId).map((k) => [k.session_id, k]));
      return ok({
        sessions: live.map((r) => ({
          id: r.id,
          current: r.id === caller.sessionId,
          confirmed: r.confirmed === 1,
          needsAnswer: r.confirmed === 0 && answerable,
          deviceName: r.device_name,
          platform: r.platform,
          appVersion: r.app_version,
          lastActive: lastActive(r.last_active, now),
          createdAt: new Date(r.created_at).toISOString(),
          ...keyRequestMembers(requests.get(r.id), caller),
        })),
      });
    }),

    signedIn("GET", "/v1/sessions/events", (_req, caller) => {
      const events = app.securityEvents.since(caller.accountId, Date.now() - SECURITY_EVENTS_MS, EVENTS_LISTED);
      return ok({ events: events.map((e) => ({ id: e.id, kind: e.kind, createdAt: new Date(e.created_at).toISOString() })) });
    }),

    signedIn("POST", "/v1/sessions/terminate-others", (req, caller) => {
      parseBody(z.object({}), req.body);
      requireConfirmed(caller);
      const others = records.liveOf(caller.accountId).filter((r) => r.id !== caller.sessionId);
      for (const r of others) {
        app.sessions.end(r.id);
        app.securityEvents.add(caller.accountId, "session_terminated");
      }
      return ok({ terminated: others.length });
    }),

    signedIn("PUT", "/v1/sessions/settings", (req, caller) => {
      const body = parseBody(ttlBody, req.body);
      requireConfirmed(caller);
      app.users.setSessionTtlDays(caller.accountId, body.ttlDays);
      return ok();
    }),

    signedIn("DELETE", "/v1/sessions/{id}", (req, caller) => {
      parseBody(z.object({}), req.body);
      const id = req.params.id!;
      if (!records.isLive(id, caller.accountId)) throw notFound("session_not_found", "No such session.");
      if (id === caller.sessionId) {
        app.sessions.end(id);
        return ok();
      }
      if (!caller.confirmed) throw forbidden("not_confirmed", "Confirm this sign-in before ending other sessions.");
      app.sessions.end(id);
      app.securityEvents.add(caller.accountId, "session_terminated");
      return ok();
    }),
  ];
}
