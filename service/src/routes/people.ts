import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody, isUuid } from "../http/validate.ts";
import { badRequest, conflict, notFound } from "../http/errors.ts";
import type { RequestRow } from "../store/contacts.ts";
import { publicUser } from "./lookups.ts";

const username = z.string().trim().transform((s) => s.replace(/^@/, "")).pipe(z.string().regex(/^[A-Za-z0-9_]{3,32}$/, "must be 3 to 32 letters, digits or _"));
const audience = z.enum(["everyone", "connections", "nobody"]);

const privacyBody = z.object({
  readReceipts: z.boolean().optional(),
  typingIndicators: z.boolean().optional(),
  forwards: audience.optional(),
  photo: audience.optional(),
  bio: audience.optional(),
  notificationPreview: z.enum(["hidden", "sender", "full"]).optional(),
});
type Privacy = Required<z.output<typeof privacyBody>>;

const DEFAULT_PRIVACY: Privacy = {
  readReceipts: true,
  typingIndicators: true,
  forwards: "everyone",
  photo: "connections",
  bio: "connections",
  notificationPreview: "hidden",
};

const MAX_PERSONAS = 10;
const DAY = 86_400_000;

export function peopleRoutes(app: App): Route[] {
  const { db, users, contacts, hub } = app;

  const privacyOf = (userId: string): Privacy => {
    const stored = users.privacy(userId) as Partial<Privacy>;
    // choices saved before the preview values matched the client's call the sender-only preview "name"
    if ((stored.notificationPreview as string | undefined) === "name") stored.notificationPreview = "sender";
    return { ...DEFAULT_PRIVACY, ...stored };
  };

  const presence = (caller: Caller, userId: string): string => {
    // an anonymous profile must not give away when its owner is around
    if (!isUuid(userId) || !users.isAccount(userId)) return "hidden";
    // a contact request shows nothing until it is accepted
    if (userId !== caller.userId && !contacts.connected(caller.userId, userId)) return "hidden";
    if (hub.isOnline(userId)) return "online";
    const age = Date.now() - (app.sessions.records.lastActive(userId) ?? 0);
    if (age < 3 * DAY) return "recently";
    if (age < 7 * DAY) return "within_week";
    if (age < 30 * DAY) return "within_month";
    return "long_ago";
  };

  const personaView = (id: string) => {
    const row = users.persona(id)!;
    return { id: row.id, name: row.name, targetId: row.target_id, targetUsername: users.public(row.target_id)?.username ?? "" };
  };

  const pendingRequest = (id: string, to: string): RequestRow => {
    const row = contacts.pendingTo(id, to);
    if (!row) throw notFound("request_not_found", "No such contact request.");
    return row;
  };

  const byUsername = (name: string) => {
    const user = users.byUsername(name);
    if (!user) throw notFound("user_not_found", "No one has this username.");
    return user;
  };

  return [
    signedIn("POST", "/v1/users/resolve", (req) => {
      const body = parseBody(z.object({ username }), req.body);
      return ok(byUsername(body.username));
    }),

    signedIn("POST", "/v1/users/search", (req, caller) => {
      const { query } = parseBody(z.object({ query: z.string().max(64) }), req.body);
      const q = query.trim().replace(/^@/, "");
      return ok({ results: q.length === 0 ? [] : users.search(q, caller.accountId, 20) });
    }),

    signedIn("GET", "/v1/users/{userId}", (req, caller) => {
      const userId = req.params.userId!;
      if (!isUuid(userId)) throw notFound("user_not_found", "No such user.");
      return ok({ ...publicUser(app, userId), relationship: contacts.relationship(caller.userId, userId) });
    }),

    signedIn("GET", "/v1/contacts/requests", (_req, caller) => {
      const view = (r: RequestRow, other: string) => ({ id: r.id, user: publicUser(app, other), createdAt: new Date(r.created_at).toISOString() });
      return ok({
        incoming: contacts.incoming(caller.userId).map((r) => view(r, r.from_user)),
        outgoing: contacts.outgoing(caller.userId).map((r) => view(r, r.to_user)),
      });
    }),

    signedIn("POST", "/v1/contacts/requests/{id}/accept", (req, caller) => {
      const request = pendingRequest(req.params.id!, caller.userId);
      db.transaction(() => contacts.connect(request.from_user, request.to_user))();
      hub.sendToAccount(users.accountOf(request.from_user), { type: "chats" });
      return ok();
    }),

    signedIn("POST", "/v1/contacts/requests/{id}/decline", (req, caller) => {
      const request = pendingRequest(req.params.id!, caller.userId);
      contacts.decline(request.id);
      return ok();
    }),

    signedIn("POST", "/v1/presence/query", (req, caller) => {
      const { userIds } = parseBody(z.object({ userIds: z.array(z.string().max(64)).max(100) }), req.body);
      return ok({ statuses: Object.fromEntries(userIds.map((id) => [id, presence(caller, id)])) });
    }),

    signedIn("GET", "/v1/privacy", (_req, caller) => ok(privacyOf(caller.userId))),

    signedIn("PUT", "/v1/privacy", (req, caller) => {
      const change = parseBody(privacyBody, req.body);
      // only the choices made are kept, so an unchosen setting follows the default
      const choices = Object.fromEntries(Object.entries(change).filter(([, v]) => v !== undefined));
      users.setPrivacy(caller.userId, { ...users.privacy(caller.userId), ...choices });
      return ok(privacyOf(caller.userId));
    }),

    signedIn("GET", "/v1/anonymous", (_req, caller) => {
      return ok({ profiles: users.personasOf(caller.accountId).map(personaView) });
    }),

    signedIn("POST", "/v1/anonymous", (req, caller) => {
      const body = parseBody(z.object({ username }), req.body);
      const target = byUsername(body.username);
      if (target.id === caller.accountId) throw badRequest("own_user", "An anonymous profile is for writing to someone else.");
      if (users.personasOf(caller.accountId).length >= MAX_PERSONAS) throw conflict("too_many_profiles", `You can have up to ${MAX_PERSONAS} anonymous profiles.`);
      return ok(personaView(users.createPersona(caller.accountId, target.id)));
    }),

    signedIn("GET", "/v1/official", (_req, caller) => ok({ posts: app.official.latest(caller.accountId, 50) })),
  ];
}
