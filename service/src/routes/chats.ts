import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody, uuid } from "../http/validate.ts";
import { badRequest, conflict, forbidden, notFound } from "../http/errors.ts";
import { requireDevice } from "./devices.ts";
import { memberChat, chatRecord } from "./lookups.ts";

const YEAR_SECONDS = 31_536_000;

const isoTime = z
  .string()
  .max(40)
  .refine((s) => !Number.isNaN(Date.parse(s)), "must be an ISO-8601 time");

const prefsBody = z.object({
  pinned: z.boolean().optional(),
  archived: z.boolean().optional(),
  markedUnread: z.boolean().optional(),
  hidden: z.boolean().optional(),
  mutedUntil: isoTime.nullable().optional(),
});

const settingsBody = z.object({
  autoDeleteSeconds: z
    .number()
    .int()
    .min(0)
    .max(YEAR_SECONDS)
    .refine((s) => s % 3600 === 0, "must be a whole number of hours in seconds"),
});

export function chatRoutes(app: App): Route[] {
  const { db, chats, users, contacts, hub } = app;

  /** Tells every other member's account that a chat changed, so their lists refresh. */
  const announce = (chatId: string, except: string) => {
    for (const member of chats.memberIds(chatId)) {
      if (member !== except) hub.sendToAccount(users.accountOf(member), { type: "chats", chatId });
    }
  };

  return [
    signedIn("GET", "/v1/chats", (_req, caller) => ok({ chats: chats.listFor(caller.userId).map((id) => chatRecord(app, id, caller.userId)) })),

    signedIn("GET", "/v1/chats/{chatId}", (req, caller) => ok(chatRecord(app, req.params.chatId!, caller.userId))),

    signedIn("POST", "/v1/chats/direct", (req, caller) => {
      const { userId } = parseBody(z.object({ userId: uuid() }), req.body);
      if (userId === caller.userId) throw badRequest("own_user", "Use the self chat to write to yourself.");
      if (caller.personaId && users.personaTarget(caller.personaId) !== userId) {
        throw forbidden("persona_target", "An anonymous profile writes only to the person it was made for.");
      }
      if (!chats.directOf(caller.userId, userId) && !users.isAccount(userId)) throw notFound("user_not_found", "No such user.");
      const chatId = db.transaction(() => {
        const id = chats.openDirect(caller.userId, userId, caller.deviceId);
        contacts.request(caller.userId, userId);
        return id;
      })();
      announce(chatId, caller.userId);
      return ok(chatRecord(app, chatId, caller.userId));
    }),

    signedIn("POST", "/v1/chats/self", (_req, caller) => {
      const chatId = db.transaction(() => chats.openSelf(caller.userId, caller.deviceId))();
      return ok(chatRecord(app, chatId, caller.userId));
    }),

    signedIn("PUT", "/v1/chats/{chatId}/prefs", (req, caller) => {
      const chatId = req.params.chatId!;
      memberChat(app, chatId, caller.userId);
      const { mutedUntil, ...flags } = parseBody(prefsBody, req.body);
      chats.setPrefs(chatId, caller.userId, {
        ...flags,
        ...(mutedUntil !== undefined ? { mutedUntil: mutedUntil === null ? null : new Date(mutedUntil).toISOString() } : {}),
      });
      return ok(chatRecord(app, chatId, caller.userId));
    }),

    signedIn("PUT", "/v1/chats/{chatId}/settings", (req, caller) => {
      const chatId = req.params.chatId!;
      memberChat(app, chatId, caller.userId);
      const { autoDeleteSeconds } = parseBody(settingsBody, req.body);
      chats.setAutoDelete(chatId, autoDeleteSeconds);
      announce(chatId, caller.userId);
      return ok(chatRecord(app, chatId, caller.userId));
    }),

    signedIn("POST", "/v1/chats/{chatId}/refound", (req, caller) => {
      const chatId = req.params.chatId!;
      memberChat(app, chatId, caller.userId);
      const deviceId = requireDevice(caller);
      db.transaction(() => {
        const devices = chats.devices(chatId);
        if (devices.some((d) => d.deviceId !== deviceId)) {
          throw conflict("chat_has_devices", "Other devices are still in this chat's group; join it instead.");
        }
        chats.restartGroup(chatId);
        chats.addDevice(chatId, deviceId);
      })();
      return ok();
    }),
  ];
}
