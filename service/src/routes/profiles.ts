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
  const { db, users, profiles } = app;

  const segment = (name: string) => {
    if (!(SEGMENTS as readonly string[]).includes(name)) throw badRequest("unknown_segment", `Segments are ${SEGMENTS.join(" and ")}; photos have their own paths.`);
    return name;
  };

  const ownPhoto = (userId: string, photoId: string) => {
    if (!profiles.hasPhoto(userId, photoId)) throw notFound("photo_not_found", "No such photo.");
    return photoId;
  };

  return [
    signedIn("GET", "/v1/profiles/{userId}", (req) => {
      const userId = req.params.userId!;
      if (!isUuid(userId) || !users.exists(userId)) throw notFound("user_not_found", "No such user.");
      return ok({
        segments: profiles.segments(userId).map((s) => ({ segment: s.segment, blob: encode(s.blob) })),
        photos: profiles.photos(userId),
      });
    }),

    signedIn("GET", "/v1/profiles/{userId}/photos/{photoId}", (req) => {
      const blob = profiles.photoBlob(req.params.userId!, req.params.photoId!);
      if (!blob) throw notFound("photo_not_found", "No such photo.");
      return ok({ blob: encode(blob) });
    }),

    signedIn("PUT", "/v1/profiles/me/segments/{segment}", (req, caller) => {
      const name = segment(req.params.segment!);
      const { blob } = parseBody(z.object({ blob: bytes(SEGMENT_MAX, BLOB_MIN) }), req.body);
      profiles.putSegment(caller.userId, name, blob);
      return ok();
    }),

    signedIn("DELETE", "/v1/profiles/me/segments/{segment}", (req, caller) => {
      const name = segment(req.params.segment!);
      if (!profiles.deleteSegment(caller.userId, name)) {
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
          if (profiles.photoCount(caller.userId) >= MAX_PHOTOS) throw conflict("too_many_photos", `A profile can hold up to ${MAX_PHOTOS} photos.`);
          profiles.addPhoto(caller.userId, id, blob, Date.now());
        })();
        return ok({ id });
      },
      1 << 20,
    ),

    signedIn("PUT", "/v1/profiles/me/photos/{photoId}/current", (req, caller) => {
      profiles.setCurrent(caller.userId, ownPhoto(caller.userId, req.params.photoId!));
      return ok();
    }),

    signedIn("DELETE", "/v1/profiles/me/photos/{photoId}", (req, caller) => {
      profiles.deletePhoto(caller.userId, ownPhoto(caller.userId, req.params.photoId!));
      return ok();
    }),
  ];
}
