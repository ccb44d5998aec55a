import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { bytes, check, encode, parseBody, uuid } from "../http/validate.ts";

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
  const { db, chats } = app;
  return [
    signedIn("POST", "/v1/archive", (req, caller) => {
      const { entries } = parseBody(uploadBody, req.body);
      db.transaction(() => {
        for (const chatId of new Set(entries.map((e) => e.chatId))) chats.forMember(chatId, caller.userId);
        const put = db.prepare(
          "INSERT INTO archive (owner_id, chat_id, message_id, blob) VALUES (?, ?, ?, ?) ON CONFLICT (owner_id, chat_id, message_id) DO UPDATE SET blob = excluded.blob",
        );
        for (const e of entries) put.run(caller.userId, e.chatId, e.messageId, e.blob);
      })();
      return ok();
    }),

    signedIn("GET", "/v1/archive", (req, caller) => {
      const q = check(pageQuery, Object.fromEntries(req.query), "invalid_query");
      chats.forMember(q.chatId, caller.userId);
      const rows = db
        .prepare("SELECT id, message_id, blob FROM archive WHERE owner_id = ? AND chat_id = ? AND id < ? ORDER BY id DESC LIMIT ?")
        .all(caller.userId, q.chatId, q.before ?? Number.MAX_SAFE_INTEGER, q.limit + 1) as { id: number; message_id: string; blob: Buffer }[];
      const page = rows.slice(0, q.limit);
      const more = rows.length > q.limit;
      return ok({
        entries: page.map((r) => ({ messageId: r.message_id, blob: encode(r.blob) })),
        nextCursor: more ? String(page[page.length - 1]!.id) : null,
      });
    }),

    signedIn("POST", "/v1/archive/delete", (req, caller) => {
      const body = parseBody(deleteBody, req.body);
      chats.forMember(body.chatId, caller.userId);
      const del = db.prepare("DELETE FROM archive WHERE owner_id = ? AND chat_id = ? AND message_id = ?");
      db.transaction(() => {
        for (const id of body.messageIds) del.run(caller.userId, body.chatId, id);
      })();
      return ok();
    }),
  ];
}
