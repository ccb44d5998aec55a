// The "Notifications and sounds" section's host side: whether the system lets the client show
// notifications (read again whenever the window gains the focus) and the start at login.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import type { HostBridge } from "../platform/host/bridge";

export type NotificationBridge = Pick<HostBridge, "notificationsAllowed" | "openNotificationSettings" | "startAtLogin">;

export interface HostNotifications {
  /** True: on; null: the system decides; false: turned off for the client; undefined until read. */
  readonly allowed: ReadonlySignal<boolean | null | undefined>;
  /** Null until the state has been read (a failed read shows it as off). */
  readonly startAtLogin: ReadonlySignal<boolean | null>;
  /** Reads both now and the notification state again on every focus, until the answered function is called. */
  watch(): () => void;
  openSystemSettings(): Promise<void>;
  /** Turns the start at login on or off and shows the state read again; a failure puts the switch back. */
  setStartAtLogin(on: boolean): Promise<void>;
}

export function createHostNotifications(bridge: () => NotificationBridge | null, events: EventTarget): HostNotifications {
  const allowed = signal<boolean | null | undefined>(undefined);
  const startAtLogin = signal<boolean | null>(null);

  const readAllowed = async () => {
    const host = bridge();
    if (host) allowed.value = await host.notificationsAllowed();
  };
  const readStartAtLogin = async () => {
    const host = bridge();
    if (host) startAtLogin.value = await host.startAtLogin.isEnabled().catch(() => false);
  };

  return {
    allowed,
    startAtLogin,
    watch() {
      void readAllowed();
      void readStartAtLogin();
      const onFocus = () => void readAllowed();
      events.addEventListener("focus", onFocus);
      return () => events.removeEventListener("focus", onFocus);
    },
    async openSystemSettings() {
      await bridge()?.openNotificationSettings();
    },
    async setStartAtLogin(on) {
      const host = bridge();
      if (!host) return;
      const before = startAtLogin.peek();
      startAtLogin.value = on;
      try {
        await (on ? host.startAtLogin.enable() : host.startAtLogin.disable());
      } catch {
        startAtLogin.value = before;
        return;
      }
      startAtLogin.value = await host.startAtLogin.isEnabled().catch(() => before);
    },
  };
}
