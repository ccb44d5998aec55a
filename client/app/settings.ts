// The settings screen's application layer: the section list, which section is open, and the
// models of the sections over the engine, the platform and the host.
import type { ReadonlySignal } from "@preact/signals";
import { computed, signal } from "@preact/signals";
import type { SoundId } from "../files/sounds";
import { SOUND_IDS } from "../files/sounds";
import type { Messaging } from "../messaging/engine";
import { unwrap } from "../platform/api/client";
import type { Platform } from "../platform/start";
import { msg } from "../platform/text";
import type { MediaApp } from "./media";
import type { AccountSettings } from "./settings-account";
import { createAccountSettings } from "./settings-account";
import type { QrPasteField } from "./qr-approval";
import { qrPasteField } from "./qr-approval";
import type { DevicesSettings } from "./settings-devices";
import { createDevicesSettings } from "./settings-devices";
import type { HostNotifications } from "./settings-notifications";
import type { PasscodeSettings } from "./settings-passcode";
import { createPasscodeSettings } from "./settings-passcode";
import { createHostNotifications } from "./settings-notifications";
import type { AccountPrivacy } from "./settings-privacy";
import { createAccountPrivacy } from "./settings-privacy";
import type { ProfileSettings } from "./settings-profile";
import { createProfileSettings } from "./settings-profile";
import type { ServiceCall } from "./settings-reads";
import { SettingsReads } from "./settings-reads";
import type { StorageSettings } from "./settings-storage";
import { createStorageSettings } from "./settings-storage";
import type { CachedIdentity } from "./start-session";
import type { Updates } from "./updates";

export type SectionId = "profile" | "account" | "devices" | "lock" | "privacy" | "notifications" | "appearance" | "storage" | "about";

export interface SettingsSection {
  id: SectionId;
  label: string;
  hint: string;
  /** Sections of one group are listed together. */
  group: number;
}

export const settingsSections: readonly SettingsSection[] = [
  { id: "profile", label: msg("Profile"), hint: msg("Name, bio, photos and who sees them"), group: 1 },
  { id: "account", label: msg("Account"), hint: msg("Username, password, authenticator, email"), group: 1 },
  { id: "devices", label: msg("Devices"), hint: msg("Logged-in devices and QR login"), group: 1 },
  { id: "lock", label: msg("Passcode lock"), hint: msg("Lock this device with a passcode"), group: 2 },
  { id: "privacy", label: msg("Privacy"), hint: msg("Read receipts, typing and forwards"), group: 2 },
  { id: "notifications", label: msg("Notifications and sounds"), hint: msg("What notifications show, sounds, start at login"), group: 3 },
  { id: "appearance", label: msg("Appearance"), hint: msg("Theme, colour, text size and language"), group: 3 },
  { id: "storage", label: msg("Storage"), hint: msg("Your files and the space they use"), group: 3 },
  { id: "about", label: msg("About"), hint: msg("Version and updates"), group: 4 },
];

const soundLabels: Readonly<Record<SoundId, string>> = {
  ping: msg("Ping"),
  chime: msg("Chime"),
  glass: msg("Glass"),
  note: msg("Note"),
  pop: msg("Pop"),
  drop: msg("Drop"),
  none: msg("None"),
};

/** The sound picker's choices, in order. */
export const messageSounds: readonly { id: SoundId; label: string }[] = SOUND_IDS.map((id) => ({ id, label: soundLabels[id] }));

/** Shown in place of the sections an unconfirmed device cannot use yet. */
export const confirmFirst = msg("Confirm this device from another of your devices first.");

export interface SettingsSetting {
  platform: () => Platform | null;
  engine: () => Messaging | null;
  identity: ReadonlySignal<CachedIdentity | null>;
  media: MediaApp;
  /** The host's updates, made on first use. */
  updates: () => Updates;
  /** Where the window's focus arrives. */
  events: EventTarget;
  /** Makes the device core ready (the unlock form's device way needs it). */
  loadCore: () => Promise<void>;
  /** The account's username changed. */
  renamed(username: string): void;
  reload(): void;
  signOut(reason: string): Promise<void>;
  now?: () => number;
}

export interface SettingsApp {
  /** The open section; null while the settings are closed. */
  readonly section: ReadonlySignal<SectionId | null>;
  /** This device's session is confirmed (Profile and Account need it). */
  readonly confirmed: ReadonlySignal<boolean>;
  readonly sections: readonly SettingsSection[];
  /** Opens the settings: on "profile" for a confirmed session, else on "devices". */
  open(): void;
  show(section: SectionId): void;
  close(): void;
  readonly profile: ProfileSettings;
  readonly account: AccountSettings;
  readonly devices: DevicesSettings;
  /** "Approve a QR login" of the Devices section. */
  readonly qrApproval: QrPasteField;
  /** The account's privacy choices, the notification preview among them. */
  readonly privacy: AccountPrivacy;
  readonly notifications: HostNotifications;
  /** The device's media preferences and the message sounds. */
  readonly media: MediaApp;
  readonly storage: StorageSettings;
  readonly passcode: PasscodeSettings;
  readonly updates: Updates;
}

export function createSettingsApp(setting: SettingsSetting): SettingsApp {
  const section = signal<SectionId | null>(null);
  const confirmed = computed(() => setting.identity.value?.confirmed === true);

  const platformOrFail = (): Platform => {
    const platform = setting.platform();
    if (!platform) throw new Error("messaging not started");
    return platform;
  };
  const engineOrFail = (): Messaging => {
    const engine = setting.engine();
    if (!engine) throw new Error("messaging not started");
    return engine;
  };
  const api = () => platformOrFail().identityApi(null);
  const call: ServiceCall = (method, path, options) => {
    const account = api();
    return account.withSession(() => unwrap(account.client.request(method, path, options)));
  };
  const reads = new SettingsReads(call, setting.now);
  const privacy = createAccountPrivacy({
    call,
    changed: () =>
      void setting
        .engine()
        ?.privacy.reloadPrivacy()
        .catch(() => undefined),
  });

  return {
    section,
    confirmed,
    sections: settingsSections,
    open: () => void (section.value = confirmed.peek() ? "profile" : "devices"),
    show: (id) => void (section.value = id),
    close: () => void (section.value = null),
    profile: createProfileSettings({
      profile: () => engineOrFail().ownProfile,
      userId: () => setting.identity.peek()?.id ?? "",
      reads,
      privacy,
      webOrigin: () => platformOrFail().bridge.webOrigin(),
      shareEverywhere: () => engineOrFail().receipts.shareProfileEverywhere(),
    }),
    account: createAccountSettings({
      reads,
      api,
      vault: () => platformOrFail().vault,
      bridge: async () => platformOrFail().bridge,
      clipboard: () => navigator.clipboard,
      userId: () => setting.identity.peek()?.id ?? "",
      webOrigin: () => platformOrFail().bridge.webOrigin(),
      loadCore: setting.loadCore,
      events: setting.events,
      renamed: (username) => setting.renamed(username),
      reload: () => setting.reload(),
      signOut: (reason) => setting.signOut(reason),
    }),
    devices: createDevicesSettings(reads),
    qrApproval: qrPasteField(() => ({ api: api(), vault: platformOrFail().vault, userId: setting.identity.peek()?.id ?? "" })),
    privacy,
    notifications: createHostNotifications(() => setting.platform()?.bridge ?? null, setting.events),
    media: setting.media,
    storage: createStorageSettings({ api, call, emptyCaches: () => setting.media.emptyCaches() }),
    passcode: createPasscodeSettings(() => platformOrFail().vault),
    get updates() {
      return setting.updates();
    },
  };
}
