import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { bytes, encode, isUuid, parseBody } from "../http/validate.ts";
import { badRequest, conflict, notFound } from "../http/errors.ts";
import { newId } from "../security/tokens.ts";

/** Sealed blobs only: version, salt, IV and at least the tag. */
const BLOB_MIN = 45;
const SEGMENT_MAX = 4096;
const PHOTO_MAX = 524_288;
const MAX_PHOTOS = 20;
const SEGMENTS = ["name", "bio"] as const;

export function profileRoutes(app: App): Route[] {
  const { db, users } = app;

  const segment = (name: string) => {
    if (!(SEGMENTS as readonly string[]).includes(name)) throw badRequest("unknown_segment", `Segments are ${SEGMENTS.join(" and ")}; photos have their own paths.`);
    return name;
  };

  const ownPhoto = (userId: string, photoId: string) => {
    const row = db.prepare("SELECT id, current FROM profile_photos WHERE id = ? AND user_id = ?").get(photoId, userId) as { id: string; current: number } | undefined;
    if (!row) throw notFound("photo_not_found", "No such photo.");
    return row;
  };

  return [
    signedIn("GET", "/v1/profiles/{userId}", (req) => {
      const userId = req.params.userId!;
      if (!isUuid(userId) || !users.exists(userId)) throw notFound("user_not_found", "No such user.");
      const segments = db.prepare("SELECT segment, blob FROM profile_segments WHERE user_id = ? ORDER BY segment").all(userId) as { segment: string; blob: Buffer }[];
      const photos = db.prepare("SELECT id, current FROM profile_photos WHERE user_id = ? ORDER BY created_at, rowid").all(userId) as { id: string; current: number }[];
      return ok({
        segments: segments.map((s) => ({ segment: s.segment, blob: encode(s.blob) })),
        photos: photos.map((p) => ({ id: p.id, current: p.current === 1 })),
      });
    }),

    signedIn("GET", "/v1/profiles/{userId}/photos/{photoId}", (req) => {
      const row = db.prepare("SELECT blob FROM profile_photos WHERE id = ? AND user_id = ?").get(req.params.photoId, req.params.userId) as { blob: Buffer } | undefined;
      if (!row) throw notFound("photo_not_found", "No such photo.");
      return ok({ blob: encode(row.blob) });
    }),

    signedIn("PUT", "/v1/profiles/me/segments/{segment}", (req, caller) => {
      const name = segment(req.params.segment!);
      const { blob } = parseBody(z.object({ blob: bytes(SEGMENT_MAX, BLOB_MIN) }), req.body);
      db.prepare("INSERT INTO profile_segments (user_id, segment, blob) VALUES (?, ?, ?) ON CONFLICT (user_id, segment) DO UPDATE SET blob = excluded.blob").run(caller.userId, name, blob);
      return ok();
    }),

    signedIn("DELETE", "/v1/profiles/me/segments/{segment}", (req, caller) => {
      const name = segment(req.params.segment!);
      if (db.prepare("DELETE FROM profile_segments WHERE user_id = ? AND segment = ?").run(caller.userId, name).changes === 0) {
        throw notFound("segment_not_found", "This profile has no such segment.");
      }
      return ok();
    }),

    signedIn(
      "POST",
      "/v1/profiles/me/photos",
      (req, caller) => {
        const { blob } = parseBody(z.object({ blob: bytes(PHOTO_MAX, BLOB_MIN) }), req.body);
        const id = newId();
        db.transaction(() => {
          const count = (db.prepare("SELECT COUNT(*) AS n FROM profile_photos WHERE user_id = ?").get(caller.userId) as { n: number }).n;
          if (count >= MAX_PHOTOS) throw conflict("too_many_photos", `A profile can hold up to ${MAX_PHOTOS} photos.`);
          db.prepare("UPDATE profile_photos SET current = 0 WHERE user_id = ?").run(caller.userId);
          db.prepare("INSERT INTO profile_photos (id, user_id, blob, current, created_at) VALUES (?, ?, ?, 1, ?)").run(id, caller.userId, blob, Date.now());
        })();
        return ok({ id });
      },
      1 << 20,
    ),

    signedIn("PUT", "/v1/profiles/me/photos/{photoId}/current", (req, caller) => {
      const photo = ownPhoto(caller.userId, req.params.photoId!);
      db.transaction(() => {
        db.prepare("UPDATE profile_photos SET current = 0 WHERE user_id = ?").run(caller.userId);
        db.prepare("UPDATE profile_photos SET current = 1 WHERE id = ?").run(photo.id);
      })();
      return ok();
    }),

    signedIn("DELETE", "/v1/profiles/me/photos/{photoId}", (req, caller) => {
      const photo = ownPhoto(caller.userId, req.params.photoId!);
      db.prepare("DELETE FROM profile_photos WHERE id = ?").run(photo.id);
      return ok();
    }),
  ];
}
