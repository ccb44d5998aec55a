// The user's own encrypted profile: name, bio and photos, each sealed under a key derived from the
// history key, and the keys that let others read them.
import { isApiError } from "../../platform/api/errors";
import { fromUtf8, toBase64Url, utf8, type Bytes } from "../../platform/bytes";
import type { IdentityApi } from "../../platform/device/setup";
import type { RecordStore } from "../../platform/store/vault";
import { detectKind } from "../../files/sniff";
import type { ProfileKeys } from "../content";
import { decodeName, encodeName, nameOf, openOwnSegment, sealSegment, type ProfileName } from "./blob";
import { NoHistoryKey, ProfileRefused } from "./errors";
import { preparePhoto } from "./photo";
import { currentPhoto, fetchPhotoBlob, fetchProfile, profileCall, type StoredProfile } from "./service";
import { msg } from "../../platform/text";

export const MAX_PHOTOS = 20;
const NAME_PART_MAX = 64;
const NAME_JSON_MAX = 200;
const LIMITS = { name: 64, bio: 300 } as const;
const TOO_LONG = { name: msg("Names can be up to 64 characters."), bio: msg("Bios can be up to 300 characters.") } as const;

export type TextSegment = "name" | "bio";

export interface OwnProfileView extends ProfileName {
  bio: string | null;
  photo: { id: string; image: Blob } | null;
  /** The key of every segment that exists. */
  keys: ProfileKeys;
}

export interface OwnPhoto {
  id: string;
  current: boolean;
  image: Blob;
}

/** The history key as the vault record holds it (absent until this device obtains it). */
export const historyKeyOf = (store: RecordStore) => async (): Promise<Uint8Array | null> => (await store.read()).historyKey;

/** Text that is not UTF-8 counts as missing, like a blob that does not open. */
function readable<T>(decode: () => T): T | null {
  try {
    return decode();
  } catch {
    return null;
  }
}

export class OwnProfile {
  constructor(
    private readonly api: IdentityApi,
    private readonly historyKey: () => Promise<Uint8Array | null>,
  ) {}

  async readOwnProfile(userId: string): Promise<OwnProfileView> {
    const historyKey = await this.key();
    const stored = await fetchProfile(this.api, userId);
    const view: OwnProfileView = { ...nameOf("", ""), bio: null, photo: null, keys: {} };
    const name = await this.openOwn(historyKey, userId, "name", stored.segments.get("name"));
    const nameParts = name ? readable(() => decodeName(name.plain)) : null;
    if (name && nameParts) {
      Object.assign(view, nameParts);
      view.keys.name = toBase64Url(name.key);
    }
    const bio = await this.openOwn(historyKey, userId, "bio", stored.segments.get("bio"));
    const bioText = bio ? readable(() => fromUtf8(bio.plain)) : null;
    if (bio && bioText !== null) {
      view.bio = bioText;
      view.keys.bio = toBase64Url(bio.key);
    }
    const current = currentPhoto(stored);
    if (current) {
      const photo = await this.openOwn(historyKey, userId, "photo", (await fetchPhotoBlob(this.api, userId, current.id)) ?? undefined);
      if (photo) {
        view.photo = { id: current.id, image: new Blob([photo.plain], { type: detectKind(photo.plain) ?? "image/jpeg" }) };
        view.keys.photo = { id: current.id, key: toBase64Url(photo.key) };
      }
    }
    return view;
  }

  /** Both parts trimmed; both empty removes the name. Returns the new name key, or null. */
  async setName(userId: string, first: string, last: string): Promise<string | null> {
    const f = first.trim();
    const l = last.trim();
    if (f.length > NAME_PART_MAX || l.length > NAME_PART_MAX) throw new ProfileRefused(msg("First and last name can be up to 64 characters each."));
    if (f === "" && l === "") return this.setSegment(userId, "name", "");
    return this.setSegment(userId, "name", fromUtf8(encodeName(f, l)), NAME_JSON_MAX);
  }

  /** Seals the trimmed text under a fresh key; an empty text removes the segment. Returns the new key, or null. */
  async setSegment(userId: string, segment: TextSegment, text: string, limit: number = LIMITS[segment]): Promise<string | null> {
    const value = text.trim();
    if (value.length > limit) throw new ProfileRefused(TOO_LONG[segment]);
    const historyKey = await this.key();
    if (value === "") {
      try {
        await profileCall(this.api, (c) => c.delete("/v1/profiles/me/segments/{segment}", { params: { segment } }));
      } catch (failure) {
        if (!isApiError(failure, 404)) throw failure;
      }
      return null;
    }
    const { blob, key } = await sealSegment(historyKey, userId, segment, utf8(value));
    await profileCall(this.api, (c) => c.put("/v1/profiles/me/segments/{segment}", { params: { segment }, body: { blob: toBase64Url(blob) } }));
    return toBase64Url(key);
  }

  /** Prepares the picture as a profile photo and adds it as the current one. */
  async addPhoto(userId: string, image: Blob, replaceCurrent: boolean): Promise<{ id: string; key: string }> {
    await this.key();
    return this.addPreparedPhoto(userId, new Uint8Array(await (await preparePhoto(image)).arrayBuffer()), replaceCurrent);
  }

  /**
   * Adds an already prepared JPEG. A full profile makes room first: keeping the current photo, the
   * last photo that is not current goes; replacing it, the oldest that is not current. The replaced
   * photo is deleted only once the new one is stored, so a failed upload still leaves a photo.
   */
  async addPreparedPhoto(userId: string, jpeg: Uint8Array, replaceCurrent: boolean): Promise<{ id: string; key: string }> {
    const historyKey = await this.key();
    const { blob, key } = await sealSegment(historyKey, userId, "photo", jpeg);
    const stored = await fetchProfile(this.api, userId);
    const previous = currentPhoto(stored);
    if (stored.photos.length >= MAX_PHOTOS) {
      const spares = stored.photos.filter((p) => !p.current);
      const spare = replaceCurrent ? spares[0] : spares.at(-1);
      if (spare) await this.deletePhoto(spare.id);
    }
    const answer = await profileCall<{ id?: string }>(this.api, (c) => c.post("/v1/profiles/me/photos", { body: { blob: toBase64Url(blob) } }));
    const id = answer?.id ?? "";
    if (replaceCurrent && previous) await this.deletePhoto(previous.id);
    return { id, key: toBase64Url(key) };
  }

  async setCurrentPhoto(photoId: string): Promise<void> {
    await this.key();
    await profileCall(this.api, (c) => c.put("/v1/profiles/me/photos/{photoId}/current", { params: { photoId } }));
  }

  async deletePhoto(photoId: string): Promise<void> {
    await this.key();
    await profileCall(this.api, (c) => c.delete("/v1/profiles/me/photos/{photoId}", { params: { photoId } }));
  }

  async deleteCurrentPhoto(userId: string): Promise<void> {
    await this.key();
    const current = currentPhoto(await fetchProfile(this.api, userId));
    if (current) await this.deletePhoto(current.id);
  }

  /** Every photo that opens, in the service's order; others are skipped. */
  async listPhotos(userId: string): Promise<OwnPhoto[]> {
    const historyKey = await this.key();
    const stored: StoredProfile = await fetchProfile(this.api, userId);
    const photos: OwnPhoto[] = [];
    for (const { id, current } of stored.photos) {
      const opened = await this.openOwn(historyKey, userId, "photo", (await fetchPhotoBlob(this.api, userId, id).catch(() => null)) ?? undefined);
      if (opened) photos.push({ id, current, image: new Blob([opened.plain], { type: detectKind(opened.plain) ?? "image/jpeg" }) });
    }
    return photos;
  }

  /**
   * Seals name, bio and the current photo again under fresh salts, so keys handed out before stop
   * working. The photo keeps its bytes: re-encoding it would lose quality each time.
   */
  async renewProfileKeys(userId: string): Promise<void> {
    const own = await this.readOwnProfile(userId);
    if (own.keys.name) await this.setName(userId, own.first, own.last);
    if (own.bio !== null) await this.setSegment(userId, "bio", own.bio);
    if (own.photo) await this.addPreparedPhoto(userId, new Uint8Array(await own.photo.image.arrayBuffer()), true);
  }

  private async key(): Promise<Uint8Array> {
    const key = await this.historyKey();
    if (!key) throw new NoHistoryKey();
    return key;
  }

  // A blob sealed under another history key, or damaged, counts as missing.
  private async openOwn(historyKey: Uint8Array, userId: string, segment: "name" | "bio" | "photo", blob: Bytes | undefined) {
    if (!blob) return null;
    try {
      return await openOwnSegment(historyKey, userId, segment, blob);
    } catch {
      return null;
    }
  }
}
