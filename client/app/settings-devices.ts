// The "Devices" section: this device, the account's other sessions, logging them out, the
// security notices and the automatic log-out of unused sessions. Loaded when the section opens
// and every 10 seconds while it stays open; failures of the later loads are ignored.
import type { ReadonlySignal } from "@preact/signals";
import { computed, signal } from "@preact/signals";
import { msg } from "../platform/text";
import type { SettingsReads } from "./settings-reads";
import { attempt, failureText } from "./settings-reads";

export type LastActive = "today" | "this_week" | "this_month" | "older";

export interface SessionEntry {
  id: string;
  current: boolean;
  confirmed: boolean;
  deviceName: string;
  platform: string;
  appVersion: string;
  lastActive: LastActive;
  /** Milliseconds since the epoch; null when the service's date does not read. */
  createdAt: number | null;
}

export interface SecurityNotice {
  id: string;
  kind: string;
  /** The kind's text, or the kind itself when this client does not know it. */
  text: string;
  danger: boolean;
  at: number | null;
}

export const lastActiveTexts: Readonly<Record<LastActive, string>> = {
  today: msg("Active today"),
  this_week: msg("Active this week"),
  this_month: msg("Active this month"),
  older: msg("Active over a month ago"),
};

const noticeKinds: Readonly<Record<string, { text: string; danger: boolean }>> = {
  new_login: { text: msg("New login"), danger: false },
  login_denied: { text: msg("A login was denied"), danger: true },
  password_failed: { text: msg("Wrong password tried"), danger: true },
  password_changed: { text: msg("Password changed"), danger: false },
  email_changed: { text: msg("Email changed"), danger: false },
  username_changed: { text: msg("Username changed"), danger: false },
  totp_enabled: { text: msg("Authenticator turned on"), danger: false },
  totp_disabled: { text: msg("Authenticator turned off"), danger: true },
  backup_codes_regenerated: { text: msg("New backup codes made"), danger: false },
  session_terminated: { text: msg("A device was logged out"), danger: false },
  recovery_key_changed: { text: msg("New recovery key made"), danger: false },
  passkey_added: { text: msg("Passkey added"), danger: false },
  passkey_removed: { text: msg("Passkey removed"), danger: true },
};

/** "Log out devices unused for": days, with the choice's text. */
export const sessionTtlChoices: readonly { days: number; label: string }[] = [
  { days: 7, label: msg("1 week") },
  { days: 30, label: msg("1 month") },
  { days: 90, label: msg("3 months") },
  { days: 180, label: msg("6 months") },
  { days: 365, label: msg("1 year") },
];

const shownNotices = 20;
export const devicesReloadMs = 10_000;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const time = (value: unknown): number | null => {
  const at = typeof value === "string" ? Date.parse(value) : NaN;
  return Number.isFinite(at) ? at : null;
};
const list = (answer: unknown, member: string): Record<string, unknown>[] => {
  const items = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>)[member] : undefined;
  return Array.isArray(items) ? items.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null) : [];
};

export function readSessions(answer: unknown): SessionEntry[] {
  return list(answer, "sessions").map((raw) => ({
    id: text(raw["id"]),
    current: raw["current"] === true,
    confirmed: raw["confirmed"] === true,
    deviceName: text(raw["deviceName"]),
    platform: text(raw["platform"]),
    appVersion: text(raw["appVersion"]),
    lastActive: Object.hasOwn(lastActiveTexts, text(raw["lastActive"])) ? (raw["lastActive"] as LastActive) : "older",
    createdAt: time(raw["createdAt"]),
  }));
}

/** The first 20 events, each with its text and danger mark. */
export function readNotices(answer: unknown): SecurityNotice[] {
  return list(answer, "events")
    .slice(0, shownNotices)
    .map((raw) => {
      const kind = text(raw["kind"]);
      const known = Object.hasOwn(noticeKinds, kind) ? noticeKinds[kind] : undefined;
      return { id: text(raw["id"]), kind, text: known?.text ?? kind, danger: known?.danger ?? false, at: time(raw["createdAt"]) };
    });
}

export interface DevicesState {
  sessions: readonly SessionEntry[] | null;
  notices: readonly SecurityNotice[] | null;
  /** Why the security notices could not be read the first time. */
  noticesError: string | null;
  ttlDays: number | null;
  /** The error line under the list: a failed first load or a failed action. */
  error: string | null;
}

export interface DevicesSettings {
  readonly state: ReadonlySignal<DevicesState>;
  readonly thisDevice: ReadonlySignal<SessionEntry | null>;
  /** The other confirmed sessions. */
  readonly others: ReadonlySignal<readonly SessionEntry[]>;
  /** This session may log others out (it is confirmed). */
  readonly canLogOut: ReadonlySignal<boolean>;
  /** Loads now and every 10 seconds until the answered function is called. */
  watch(): () => void;
  logOut(sessionId: string): Promise<string | null>;
  logOutOthers(): Promise<string | null>;
  setSessionTtl(days: number): Promise<string | null>;
}

export function createDevicesSettings(reads: SettingsReads, reloadMs = devicesReloadMs): DevicesSettings {
  const state = signal<DevicesState>({ sessions: null, notices: null, noticesError: null, ttlDays: null, error: null });
  const thisDevice = computed(() => state.value.sessions?.find((s) => s.current) ?? null);
  const patch = (change: Partial<DevicesState>) => void (state.value = { ...state.value, ...change });

  // The first load of each part shows its failure; later ones keep what was shown.
  const load = async (first: boolean) => {
    const [sessions, events, account] = await Promise.allSettled([reads.call("GET", "/v1/sessions"), reads.events(), reads.account()]);
    if (sessions.status === "fulfilled") patch({ sessions: readSessions(sessions.value), ...(first ? { error: null } : {}) });
    else if (first) patch({ error: failureText(sessions.reason) });
    if (events.status === "fulfilled") patch({ notices: readNotices(events.value), noticesError: null });
    else if (first) patch({ noticesError: failureText(events.reason) });
    if (account.status === "fulfilled") patch({ ttlDays: account.value.sessionTtlDays });
  };

  const act = async (work: () => Promise<unknown>): Promise<string | null> => {
    const failed = await attempt(work);
    patch({ error: failed });
    if (!failed) await load(false);
    return failed;
  };

  return {
    state,
    thisDevice,
    others: computed(() => (state.value.sessions ?? []).filter((s) => !s.current && s.confirmed)),
    canLogOut: computed(() => thisDevice.value?.confirmed === true),
    watch() {
      void load(true);
      const timer = setInterval(() => void load(false), reloadMs);
      return () => clearInterval(timer);
    },
    logOut: (sessionId) => act(() => reads.change("DELETE", "/v1/sessions/{id}", { params: { id: sessionId } })),
    logOutOthers: () => act(() => reads.change("POST", "/v1/sessions/terminate-others")),
    setSessionTtl: (days) => act(() => reads.change("PUT", "/v1/sessions/settings", { body: { ttlDays: days } })),
  };
}
