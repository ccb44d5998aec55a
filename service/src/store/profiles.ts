import type { Db } from "./database.ts";

/** Sealed profile segments (name, bio) and photos; the service never sees inside them. */
export class Profiles {
  constructor(private readonly db: Db) {}

  segments(userId: string): { segment: string; blob: Buffer }[] {
    return this.db.prepare("SELECT segment, blob FROM profile_segments WHERE user_id = ? ORDER BY segment").all(userId) as { segment: string; blob: Buffer }[];
  }

  putSegment(userId: string, segment: string, blob: Buffer): void {
    this.db.prepare("INSERT INTO profile_segments (user_id, segment, blob) VALUES (?, ?, ?) ON CONFLICT (user_id, segment) DO UPDATE SET blob = excluded.blob").run(userId, segment, blob);
  }

  /** False when there was no such segment. */
  deleteSegment(userId: string, segment: string): boolean {
    return this.db.prepare("DELETE FROM profile_segments WHERE user_id = ? AND segment = ?").run(userId, segment).changes === 1;
  }

  /** A profile's photos, oldest first. */
  photos(userId: string): { id: string; current: boolean }[] {
    const rows = this.db.prepare("SELECT id, current FROM profile_photos WHERE user_id = ? ORDER BY created_at, rowid").all(userId) as { id: string; current: number }[];
    return rows.map((r) => ({ id: r.id, current: r.current === 1 }));
  }

  hasPhoto(userId: string, photoId: string): boolean {
    return this.db.prepare("SELECT 1 FROM profile_photos WHERE id = ? AND user_id = ?").get(photoId, userId) !== undefined;
  }

  photoBlob(userId: string, photoId: string): Buffer | undefined {
    return (this.db.prepare("SELECT blob FROM profile_photos WHERE id = ? AND user_id = ?").get(photoId, userId) as { blob: Buffer } | undefined)?.blob;
  }

  photoCount(userId: string): number {
    return (this.db.prepare("SELECT COUNT(*) AS n FROM profile_photos WHERE user_id = ?").get(userId) as { n: number }).n;
  }

  /** Adds a photo as the current one. */
  addPhoto(userId: string, photoId: string, blob: Buffer, now: number): void {
    this.db.prepare("UPDATE profile_photos SET current = 0 WHERE user_id = ?").run(userId);
    this.db.prepare("INSERT INTO profile_photos (id, user_id, blob, current, created_at) VALUES (?, ?, ?, 1, ?)").run(photoId, userId, blob, now);
  }

  setCurrent(userId: string, photoId: string): void {
    this.db.prepare("UPDATE profile_photos SET current = (id = ?) WHERE user_id = ?").run(photoId, userId);
  }

  deletePhoto(userId: string, photoId: string): void {
    this.db.prepare("DELETE FROM profile_photos WHERE id = ? AND user_id = ?").run(photoId, userId);
  }
}
