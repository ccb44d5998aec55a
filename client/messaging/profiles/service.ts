// The service's records of a profile: sealed segment blobs and the photo list.
import { unwrap } from "../../platform/api/client";
import { fromBase64Url, type Bytes } from "../../platform/bytes";
import type { IdentityApi } from "../../platform/device/setup";

export interface StoredPhoto {
  id: string;
  current: boolean;
}

export interface StoredProfile {
  segments: Map<string, Bytes>;
  /** In the service's order. */
  photos: StoredPhoto[];
}

export function profileCall<T = unknown>(
  api: IdentityApi,
  request: (client: IdentityApi["client"]) => ReturnType<IdentityApi["client"]["get"]>,
): Promise<T> {
  return api.withSession(() => unwrap(request(api.client))) as Promise<T>;
}

function blobBytes(value: unknown): Bytes | null {
  if (typeof value !== "string") return null;
  try {
    return fromBase64Url(value);
  } catch {
    return null;
  }
}

export async function fetchProfile(api: IdentityApi, userId: string): Promise<StoredProfile> {
  const answer = await profileCall<{ segments?: unknown; photos?: unknown }>(api, (c) => c.get("/v1/profiles/{userId}", { params: { userId } }));
  const segments = new Map<string, Bytes>();
  for (const item of Array.isArray(answer?.segments) ? (answer.segments as unknown[]) : []) {
    const { segment, blob } = (item ?? {}) as { segment?: unknown; blob?: unknown };
    const bytes = blobBytes(blob);
    if (typeof segment === "string" && bytes) segments.set(segment, bytes);
  }
  const photos: StoredPhoto[] = [];
  for (const item of Array.isArray(answer?.photos) ? (answer.photos as unknown[]) : []) {
    const { id, current } = (item ?? {}) as { id?: unknown; current?: unknown };
    if (typeof id === "string" && id !== "") photos.push({ id, current: current === true });
  }
  return { segments, photos };
}

export async function fetchPhotoBlob(api: IdentityApi, userId: string, photoId: string): Promise<Bytes | null> {
  const answer = await profileCall<{ blob?: unknown }>(api, (c) => c.get("/v1/profiles/{userId}/photos/{photoId}", { params: { userId, photoId } }));
  return blobBytes(answer?.blob);
}

export const currentPhoto = (profile: StoredProfile): StoredPhoto | undefined => profile.photos.find((p) => p.current);
