// Who may read which part of the user's profile: the name goes to everyone the user talks to, the
// bio and photo by their privacy settings.
import type { IdentityApi } from "../../platform/device/setup";
import type { ProfileKeys } from "../content";
import { NoHistoryKey } from "./errors";
import { profileCall } from "./service";
import type { OwnProfile } from "./own";
import type { ReadOwnProfile } from "../receipts";

export type Audience = "everyone" | "connections" | "nobody";

export interface Audiences {
  photo: Audience;
  bio: Audience;
}

const audience = (value: unknown): Audience => (value === "everyone" || value === "nobody" ? value : "connections");

/** The privacy answer (`v=2`); each audience is "connections" when absent. */
export function readAudiences(answer: unknown): Audiences {
  const raw = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  return { photo: audience(raw["photo"]), bio: audience(raw["bio"]) };
}

export function shareableKeys(own: ProfileKeys, photo: Audience, bio: Audience, connected: boolean): ProfileKeys {
  const allowed = (a: Audience) => a === "everyone" || (a === "connections" && connected);
  const keys: ProfileKeys = {};
  if (own.name) keys.name = own.name;
  if (own.bio && allowed(bio)) keys.bio = own.bio;
  if (own.photo && allowed(photo)) keys.photo = { ...own.photo };
  return keys;
}

async function fetchAudiences(api: IdentityApi): Promise<Audiences> {
  return readAudiences(await profileCall(api, (c) => c.get("/v1/privacy", { query: { v: 2 } })));
}

/** The user's own keys and audiences for the sharing of profile keys; none without the history key. */
export function ownProfileForSharing(profile: OwnProfile, api: IdentityApi, userId: () => string): ReadOwnProfile {
  return async () => {
    try {
      const [own, audiences] = await Promise.all([profile.readOwnProfile(userId()), fetchAudiences(api)]);
      return { keys: own.keys, ...audiences };
    } catch (failure) {
      if (failure instanceof NoHistoryKey) return null;
      throw failure;
    }
  };
}
