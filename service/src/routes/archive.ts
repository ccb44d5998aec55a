import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { bytes, check, encode, parseBody, uuid } from "../http/validate.ts";
import { memberChat } from "./lookups.ts";

const BLOB_MAX = 64 * 1024;

const uploadBody = z.object({
  entries: z.array(z.object({ chatId: uuid(), messageId: uuid(), blob: bytes(BLOB_MAX) })).max(100),
});
const pageQuery = z.object({
  chatId: uuid(),
  limit: z.coerce.number().int().min(1).max(100).default(50),
  before: z
    .string()
    .regex(/^[1-9][0-9]{0,15}$/, "must be a cursor from an earlier page")
    .transform(Number)
    .optional(),
});
const deleteBody = z.object({ chatId: uuid(), messageIds: z.array(uuid()).max(1000) });

/** Each identity's sealed copies of its messages, per chat; pages run newest first. */
export function archiveRoutes(app: App): Route[] {
  const { db, archive } = app;
  return [
    signedIn("POST", "/v1/archive", (req, caller) => {
      const { entries } = parseBody(uploadBody, req.body);
      db.transaction(() => {
        for (const chatId of new Set(entries.map((e) => e.chatId))) memberChat(app, chatId, caller.userId);
        archive.put(caller.userId, entries);
      })();
      return ok();
    }),

    signedIn("GET", "/v1/archive", (req, caller) => {
      const q = check(pageQuery, Object.fromEntries(req.query), "invalid_query");
      memberChat(app, q.chatId, caller.userId);
      const rows = archive.page(caller.userId, q.chatId, q.before ?? Number.MAX_SAFE_INTEGER, q.limit + 1);
      const page = rows.slice(0, q.limit);
      const more = rows.length > q.limit;
      return ok({
        entries: page.map((r) => ({ messageId: r.message_id, blob: encode(r.blob) })),
        nextCursor: more ? String(page[page.length - 1]!.id) : null,
      });
    }),

    signedIn("POST", "/v1/archive/delete", (req, caller) => {
      const body = parseBody(deleteBody, req.body);
      memberChat(app, body.chatId, caller.userId);
      db.transaction(() => archive.remove(caller.userId, body.chatId, body.messageIds))();
      return ok();
    }),
  ];
}
