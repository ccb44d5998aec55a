import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody, isUuid } from "../http/validate.ts";
import { badRequest, conflict, notFound } from "../http/errors.ts";

const username = z.string().trim().transform((s) => s.replace(/^@/, "")).pipe(z.string().regex(/^[A-Za-z0-9_]{3,32}$/, "must be 3 to 32 letters, digits or _"));
const audience = z.enum(["everyone", "connections", "nobody"]);

const privacyBody = z.object({
  readReceipts: z.boolean().optional(),
  typingIndicators: z.boolean().optional(),
  forwards: audience.optional(),
  photo: audience.optional(),
  bio: audience.optional(),
  notificationPreview: z.enum(["full", "name", "hidden"]).optional(),
});
type Privacy = Required<z.output<typeof privacyBody>>;

const DEFAULT_PRIVACY: Privacy = {
  readReceipts: true,
  typingIndicators: true,
  forwards: "everyone",
  photo: "connections",
  bio: "connections",
  notificationPreview: "full",
};

const MAX_PERSONAS = 10;
const DAY = 86_400_000;

interface RequestRow {
  id: string;
  from_user: string;
  to_user: string;
  created_at: number;
}

export function peopleRoutes(app: App): Route[] {
  const { db, users, chats, hub } = app;

  const privacyOf = (userId: string): Privacy => {
    const row = db.prepare("SELECT privacy FROM users WHERE id = ?").get(userId) as { privacy: string };
    return { ...DEFAULT_PRIVACY, ...(JSON.parse(row.privacy) as Partial<Privacy>) };
  };

  const presence = (caller: Caller, userId: string): string => {
    // an anonymous profile must not give away when its owner is around
    if (!isUuid(userId) || !users.isAccount(userId)) return "hidden";
    if (!users.connected(caller.userId, userId) && !chats.sharesChat(caller.userId, userId)) return "hidden";
    if (hub.isOnline(userId)) return "online";
    const row = db.prepare("SELECT MAX(last_active) AS at FROM sessions WHERE user_id = ?").get(userId) as { at: number | null };
    const age = Date.now() - (row.at ?? 0);
    if (age < 3 * DAY) return "recently";
    if (age < 7 * DAY) return "within_week";
    if (age < 30 * DAY) return "within_month";
    return "long_ago";
  };

  const personaView = (id: string) => {
    const row = db.prepare("SELECT id, name, target_id FROM users WHERE id = ?").get(id) as { id: string; name: string; target_id: string };
    return { id: row.id, name: row.name, targetId: row.target_id, targetUsername: users.public(row.target_id).username };
  };

  const pendingRequest = (id: string, to: string): RequestRow => {
    const row = db.prepare("SELECT id, from_user, to_user, created_at FROM contact_requests WHERE id = ? AND to_user = ? AND status = 'pending'").get(id, to) as RequestRow | undefined;
    if (!row) throw notFound("request_not_found", "No such contact request.");
    return row;
  };

  return [
    signedIn("POST", "/v1/users/resolve", (req) => {
      const body = parseBody(z.object({ username }), req.body);
      return ok(users.byUsername(body.username));
    }),

    signedIn("POST", "/v1/users/search", (req, caller) => {
      const { query } = parseBody(z.object({ query: z.string().max(64) }), req.body);
      const q = query.trim().replace(/^@/, "");
      return ok({ results: q.length === 0 ? [] : users.search(q, caller.accountId, 20) });
    }),

    signedIn("GET", "/v1/users/{userId}", (req, caller) => {
      const userId = req.params.userId!;
      if (!isUuid(userId)) throw notFound("user_not_found", "No such user.");
      return ok({ ...users.public(userId), relationship: users.relationship(caller.userId, userId) });
    }),

    signedIn("GET", "/v1/contacts/requests", (_req, caller) => {
      const list = (column: "to_user" | "from_user") =>
        db.prepare(`SELECT id, from_user, to_user, created_at FROM contact_requests WHERE ${column} = ? AND status = 'pending' ORDER BY created_at`).all(caller.userId) as RequestRow[];
      const view = (r: RequestRow, other: string) => ({ id: r.id, user: users.public(other), createdAt: new Date(r.created_at).toISOString() });
      return ok({
        incoming: list("to_user").map((r) => view(r, r.from_user)),
        outgoing: list("from_user").map((r) => view(r, r.to_user)),
      });
    }),

    signedIn("POST", "/v1/contacts/requests/{id}/accept", (req, caller) => {
      const request = pendingRequest(req.params.id!, caller.userId);
      db.transaction(() => users.connect(request.from_user, request.to_user))();
      hub.sendToAccount(users.accountOf(request.from_user), { type: "chats" });
      return ok();
    }),

    signedIn("POST", "/v1/contacts/requests/{id}/decline", (req, caller) => {
      const request = pendingRequest(req.params.id!, caller.userId);
      db.prepare("UPDATE contact_requests SET status = 'declined' WHERE id = ?").run(request.id);
      return ok();
    }),

    signedIn("POST", "/v1/presence/query", (req, caller) => {
      const { userIds } = parseBody(z.object({ userIds: z.array(z.string().max(64)).max(100) }), req.body);
      return ok({ statuses: Object.fromEntries(userIds.map((id) => [id, presence(caller, id)])) });
    }),

    signedIn("GET", "/v1/privacy", (_req, caller) => ok(privacyOf(caller.userId))),

    signedIn("PUT", "/v1/privacy", (req, caller) => {
      const change = parseBody(privacyBody, req.body);
      const next = { ...privacyOf(caller.userId), ...Object.fromEntries(Object.entries(change).filter(([, v]) => v !== undefined)) };
      db.prepare("UPDATE users SET privacy = ? WHERE id = ?").run(JSON.stringify(next), caller.userId);
      return ok(next);
    }),

    signedIn("GET", "/v1/anonymous", (_req, caller) => {
      const rows = db.prepare("SELECT id FROM users WHERE kind = 'persona' AND owner_id = ? ORDER BY created_at").all(caller.accountId) as { id: string }[];
      return ok({ profiles: rows.map((r) => personaView(r.id)) });
    }),

    signedIn("POST", "/v1/anonymous", (req, caller) => {
      const body = parseBody(z.object({ username }), req.body);
      const target = users.byUsername(body.username);
      if (target.id === caller.accountId) throw badRequest("own_user", "An anonymous profile is for writing to someone else.");
      const count = (db.prepare("SELECT COUNT(*) AS n FROM users WHERE kind = 'persona' AND owner_id = ?").get(caller.accountId) as { n: number }).n;
      if (count >= MAX_PERSONAS) throw conflict("too_many_profiles", `You can have up to ${MAX_PERSONAS} anonymous profiles.`);
      return ok(personaView(users.createPersona(caller.accountId, target.id)));
    }),

    signedIn("GET", "/v1/official", () => {
      const rows = db.prepare("SELECT id, text, created_at FROM official_posts ORDER BY id DESC LIMIT 50").all() as { id: number; text: string; created_at: number }[];
      return ok({ posts: rows.map((r) => ({ id: String(r.id), text: r.text, at: r.created_at })) });
    }),
  ];
}
