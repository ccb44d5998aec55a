// The account's privacy choices as the service keeps them (GET and PUT /v1/privacy): read
// receipts, typing indicators, forwards, who sees the photo and the bio, and what notifications
// show. The service is their one home; the engine's snapshot is read again after each change.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import type { NotificationPreview } from "../platform/host/notices";
import { readPrivacy } from "../messaging/privacy";
import type { Audience } from "../messaging/profiles/audience";
import { readAudiences } from "../messaging/profiles/audience";
import type { ServiceCall } from "./settings-reads";
import { attempt } from "./settings-reads";

export type { Audience };

export interface PrivacyChoices {
  readReceipts: boolean;
  typingIndicators: boolean;
  forwards: Audience;
  photo: Audience;
  bio: Audience;
  notificationPreview: NotificationPreview;
}

export const audiences: readonly Audience[] = ["everyone", "connections", "nobody"];
export const notificationPreviews: readonly NotificationPreview[] = ["hidden", "sender", "full"];

export function readPrivacyChoices(answer: unknown): PrivacyChoices {
  const raw = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const preview = raw["notificationPreview"];
  return {
    ...readPrivacy(answer),
    ...readAudiences(answer),
    notificationPreview: notificationPreviews.includes(preview as NotificationPreview) ? (preview as NotificationPreview) : "hidden",
  };
}

export interface AccountPrivacySetting {
  call: ServiceCall;
  /** The engine reads its snapshot again (receipts, typing, forwards follow the change). */
  changed: () => void;
}

export interface AccountPrivacy {
  /** Null until the first read got through. */
  readonly choices: ReadonlySignal<PrivacyChoices | null>;
  /** Reads the choices once; later calls answer what was read (or join the read). */
  load(): Promise<PrivacyChoices>;
  /** Shows the change at once and sends it; a failure puts the choices back and is raised. */
  set(change: Partial<PrivacyChoices>): Promise<void>;
  /** `load` for a screen: answers null once the choices are known, else the error line. */
  read(): Promise<string | null>;
  /** `set` for a screen: answers null when the change went through, else its error line. */
  choose(change: Partial<PrivacyChoices>): Promise<string | null>;
}

export function createAccountPrivacy(setting: AccountPrivacySetting): AccountPrivacy {
  const choices = signal<PrivacyChoices | null>(null);
  let loading: Promise<PrivacyChoices> | null = null;
  // Each change counts, so a read that started before it cannot put older choices back.
  let changes = 0;

  const load = (): Promise<PrivacyChoices> => {
    const known = choices.peek();
    if (known) return Promise.resolve(known);
    const seen = changes;
    loading ??= setting
      .call("GET", "/v1/privacy", { query: { v: 2 } })
      .then((answer) => {
        const read = readPrivacyChoices(answer);
        if (seen === changes) choices.value = read;
        return choices.peek() ?? read;
      })
      .finally(() => (loading = null));
    return loading;
  };

  const privacy: AccountPrivacy = {
    choices,
    load,
    read: () => attempt(load),
    choose: (change) => attempt(() => privacy.set(change)),
    async set(change) {
      const before = choices.peek() ?? (await load());
      changes++;
      choices.value = { ...before, ...change };
      const mine = changes;
      try {
        const answer = await setting.call("PUT", "/v1/privacy", { body: change });
        if (mine === changes) choices.value = readPrivacyChoices(answer);
      } catch (failure) {
        if (mine === changes) choices.value = before;
        throw failure;
      }
      setting.changed();
    },
  };
  return privacy;
}
