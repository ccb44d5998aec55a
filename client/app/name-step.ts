// The name step of a first start: the card the chats shell shows in place of the chats while the
// user's own profile has no name yet.
import type { ReadonlySignal } from "@preact/signals";
import { batch, signal } from "@preact/signals";
import type { OwnProfile } from "../messaging/profiles/own";
import type { Receipts } from "../messaging/receipts";
import { msg } from "../platform/text";

const enterFirstName = msg("Enter your first name.");
const notSaved = msg("Could not save your name.");

export interface NameStepSetting {
  userId: string;
  profile: Pick<OwnProfile, "readOwnProfile" | "setName" | "addPhoto">;
  receipts: Pick<Receipts, "shareProfileEverywhere">;
  /** The name is saved: the chats open. */
  done(): void;
}

export interface NameStep {
  readonly photo: ReadonlySignal<Blob | null>;
  readonly saving: ReadonlySignal<boolean>;
  readonly error: ReadonlySignal<string | null>;
  pickPhoto(image: Blob): void;
  submit(first: string, last: string): Promise<void>;
}

/** Whether the step is due: the own profile has no name. A profile that cannot be read counts as named. */
export async function needsName(setting: Pick<NameStepSetting, "userId" | "profile">): Promise<boolean> {
  try {
    const own = await setting.profile.readOwnProfile(setting.userId);
    return own.first === "" && own.last === "";
  } catch {
    return false;
  }
}

export function nameStep(setting: NameStepSetting): NameStep {
  const photo = signal<Blob | null>(null);
  const saving = signal(false);
  const error = signal<string | null>(null);
  return {
    photo,
    saving,
    error,
    pickPhoto(image) {
      photo.value = image;
    },
    async submit(first, last) {
      if (saving.value) return;
      if (first.trim() === "") {
        error.value = enterFirstName;
        return;
      }
      batch(() => {
        saving.value = true;
        error.value = null;
      });
      try {
        await setting.profile.setName(setting.userId, first, last);
        if (photo.value) await setting.profile.addPhoto(setting.userId, photo.value, false);
      } catch (failure) {
        error.value = failure instanceof Error && failure.message !== "" ? failure.message : notSaved;
        return;
      } finally {
        saving.value = false;
      }
      void setting.receipts.shareProfileEverywhere().catch(() => undefined);
      setting.done();
    },
  };
}
