// What this device remembers for the screens in the vault record: the device preferences in
// `prefs` and the profile names of people last seen (`peerNames`), read at start without the network.
import type { NotificationPreview } from "../platform/host/notices";
import { isSoundId, type SoundId } from "../files/sounds";

export type { NotificationPreview };

export interface DevicePrefs {
  /** What a new-message notification shows: nothing but "New message", the sender, or sender and text. */
  notifyPreview: NotificationPreview;
  /** Notifications for reactions to the user's messages. */
  reactions: boolean;
  /** Muted chats count toward the unread badge. */
  badgeMuted: boolean;
  /** Photos download by themselves (up to 8 MiB). */
  autoPhotos: boolean;
  /** New messages that got no system notification show a banner in the window and play the sound. */
  inApp: boolean;
  /** The sound of new messages. */
  sound: SoundId;
}

const previews: readonly string[] = ["hidden", "sender", "full"];

/** The device preferences from the record's `prefs`; a missing or unknown value takes its default. */
export function readDevicePrefs(prefs: Record<string, unknown>): DevicePrefs {
  const preview = prefs["notifyPreview"];
  return {
    notifyPreview: typeof preview === "string" && previews.includes(preview) ? (preview as NotificationPreview) : "hidden",
    reactions: prefs["reactions"] !== false,
    badgeMuted: prefs["badgeMuted"] === true,
    autoPhotos: prefs["autoPhotos"] !== false,
    inApp: prefs["inApp"] !== false,
    sound: isSoundId(prefs["sound"]) ? prefs["sound"] : "ping",
  };
}

/** User id → profile name, from the record's `peerNames` (entries without a name are left out). */
export function readCachedNames(peerNames: Record<string, unknown>): Map<string, string> {
  const names = new Map<string, string>();
  for (const [userId, value] of Object.entries(peerNames)) {
    const name = typeof value === "object" && value !== null ? (value as { name?: unknown }).name : undefined;
    if (typeof name === "string" && name !== "") names.set(userId, name);
  }
  return names;
}
