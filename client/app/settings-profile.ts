// The "Profile" section: the user's encrypted name, bio and photos, the profile link, renewing the
// profile keys, and who sees the photo and the bio. After every change the profile keys go out
// again to everyone the user talks to; an audience change first seals the profile anew, so keys
// handed out before stop working.
import type { ReadonlySignal } from "@preact/signals";
import { computed, signal } from "@preact/signals";
import type { OwnPhoto, OwnProfile } from "../messaging/profiles/own";
import { MAX_PHOTOS } from "../messaging/profiles/own";
import type { AccountPrivacy, Audience } from "./settings-privacy";
import type { SettingsReads } from "./settings-reads";
import { attempt, failureText } from "./settings-reads";

export { MAX_PHOTOS };
export type ProfilePhoto = OwnPhoto;

export interface ProfileState {
  loaded: boolean;
  /** Why the profile could not be read. */
  error: string | null;
  first: string;
  last: string;
  bio: string;
  /** In the service's order. */
  photos: readonly ProfilePhoto[];
  /** The address that opens a chat with the user ("Your profile link"); null when the account hides it. */
  link: string | null;
}

export interface ProfileSettingsSetting {
  profile: () => Pick<
    OwnProfile,
    "readOwnProfile" | "setName" | "setSegment" | "addPhoto" | "setCurrentPhoto" | "deletePhoto" | "listPhotos" | "renewProfileKeys"
  >;
  userId: () => string;
  reads: SettingsReads;
  privacy: AccountPrivacy;
  webOrigin: () => string;
  /** Hands the current profile keys to every chat again. */
  shareEverywhere: () => Promise<void>;
}

export interface ProfileSettings {
  readonly state: ReadonlySignal<ProfileState>;
  /** Who sees the photo and the bio; null until the privacy choices are read. */
  readonly audiences: ReadonlySignal<{ photo: Audience; bio: Audience } | null>;
  load(): Promise<void>;
  saveName(first: string, last: string): Promise<string | null>;
  saveBio(bio: string): Promise<string | null>;
  /** Adds a picture as the current photo (with 20 photos, the last one that is not current goes first). */
  addPhoto(image: Blob): Promise<string | null>;
  makeCurrent(photoId: string): Promise<string | null>;
  deletePhoto(photoId: string): Promise<string | null>;
  renewKeys(): Promise<string | null>;
  setAudience(segment: "photo" | "bio", audience: Audience): Promise<string | null>;
}

const empty: ProfileState = { loaded: false, error: null, first: "", last: "", bio: "", photos: [], link: null };

export function createProfileSettings(setting: ProfileSettingsSetting): ProfileSettings {
  const state = signal<ProfileState>(empty);
  const { privacy } = setting;

  const load = async () => {
    try {
      const userId = setting.userId();
      const [own, photos, account] = await Promise.all([
        setting.profile().readOwnProfile(userId),
        setting.profile().listPhotos(userId),
        setting.reads.account(),
      ]);
      state.value = {
        loaded: true,
        error: null,
        first: own.first,
        last: own.last,
        bio: own.bio ?? "",
        photos,
        link: account.profileLink && account.username ? `${setting.webOrigin()}/@${account.username}` : null,
      };
    } catch (failure) {
      state.value = { ...state.value, loaded: true, error: failureText(failure) };
    }
    void privacy.load().catch(() => undefined);
  };

  const change = async (work: () => Promise<unknown>): Promise<string | null> => {
    const failed = await attempt(work);
    if (failed) return failed;
    void setting.shareEverywhere().catch(() => undefined);
    await load();
    return null;
  };

  return {
    state,
    audiences: computed(() => {
      const choices = privacy.choices.value;
      return choices ? { photo: choices.photo, bio: choices.bio } : null;
    }),
    load,
    saveName: (first, last) => change(() => setting.profile().setName(setting.userId(), first, last)),
    saveBio: (bio) => change(() => setting.profile().setSegment(setting.userId(), "bio", bio)),
    addPhoto: (image) => change(() => setting.profile().addPhoto(setting.userId(), image, false)),
    makeCurrent: (photoId) => change(() => setting.profile().setCurrentPhoto(photoId)),
    deletePhoto: (photoId) => change(() => setting.profile().deletePhoto(photoId)),
    renewKeys: () => change(() => setting.profile().renewProfileKeys(setting.userId())),
    setAudience: (segment, audience) =>
      change(async () => {
        await privacy.set({ [segment]: audience });
        await setting.profile().renewProfileKeys(setting.userId());
      }),
  };
}
