import { fromBase64, toBase64 } from "../bytes";
import { describeDevice, originsFor, presenceGapMs } from "./bridge";
import type { HostBridge, StoredTokens, UpdateStatus } from "./bridge";
import { brand } from "../brand";
import type { HostChannel } from "./channel";
import { createHostFetch } from "./fetch";
import { createHostSocketConnect } from "./socket";

export interface BridgeSetting {
  apiOrigin: string;
  appVersion: string;
  window: Window;
}

const inputEvents = ["pointerdown", "pointermove", "keydown", "wheel", "touchstart"] as const;

async function ignoreFailure(work: Promise<unknown>): Promise<void> {
  try {
    await work;
  } catch {
    // the host's answer is not needed here
  }
}

/** The bridge over the host's command channel. */
export function createChannelBridge(channel: HostChannel, setting: BridgeSetting): HostBridge {
  const win = setting.window;
  const origins = originsFor(brand.domain);
  let accessToken: string | null = null;
  let windowFocused = true;
  let lastInput = Date.now();

  try {
    channel.onEvent("focus", () => {
      windowFocused = true;
      win.dispatchEvent(new Event("focus"));
    });
    channel.onEvent("blur", () => {
      windowFocused = false;
      win.dispatchEvent(new Event("blur"));
    });
  } catch {
    // without focus events the page keeps its own idea of focus
  }

  const noteInput = () => {
    const now = Date.now();
    const gap = now - lastInput;
    lastInput = now;
    if (gap > presenceGapMs) win.dispatchEvent(new Event("cv-present"));
  };
  for (const type of inputEvents) win.addEventListener(type, noteInput, { capture: true, passive: true });

  const isInBackground = () => win.document.hidden || !windowFocused || !win.document.hasFocus();

  return {
    apiOrigin: () => setting.apiOrigin,
    webOrigin: () => origins.webOrigin,
    apexOrigin: () => origins.apexOrigin,
    currentAccessToken: () => accessToken,
    async storeTokens(tokens: StoredTokens) {
      if (tokens.accessToken) accessToken = tokens.accessToken;
      if (tokens.refreshToken) await channel.command("token_set", { token: tokens.refreshToken });
    },
    async readRefreshToken() {
      const token = await channel.command("token_get");
      return typeof token === "string" ? token : null;
    },
    async clearTokens() {
      accessToken = null;
      await ignoreFailure(channel.command("token_clear"));
    },
    hostFetch: createHostFetch(channel),
    connectSocket: createHostSocketConnect(channel),
    async vaultKey() {
      const text = await channel.command("vault_key");
      const raw = fromBase64(typeof text === "string" ? text : "");
      try {
        if (raw.length !== 32) throw new Error("vault key has the wrong size");
        return await crypto.subtle.importKey("raw", raw, "AES-GCM", false, ["encrypt", "decrypt"]);
      } finally {
        raw.fill(0);
      }
    },
    async saveDownload(blob, name) {
      const body = toBase64(new Uint8Array(await blob.arrayBuffer()));
      return (await channel.command("save_download", body, { "x-name": encodeURIComponent(name) })) === true;
    },
    async openExternal(url) {
      await channel.command("open_url", { url });
    },
    async notificationsAllowed() {
      try {
        const answer = await channel.command("notify_allowed");
        return typeof answer === "boolean" ? answer : null;
      } catch {
        return null;
      }
    },
    async openNotificationSettings() {
      await channel.command("open_notify_settings");
    },
    async showNotification(title, body) {
      try {
        await channel.command("notify", { title, body });
        return true;
      } catch {
        return false;
      }
    },
    async setBadge(count) {
      await ignoreFailure(channel.command("set_badge", { count: Math.max(0, Math.floor(count)) }));
    },
    isInBackground,
    isUserPresent() {
      if (isInBackground()) return false;
      return win.matchMedia("(pointer: coarse)").matches || Date.now() - lastInput <= presenceGapMs;
    },
    onUpdateChanged(callback) {
      return channel.onEvent("update-changed", (payload) => callback((payload ?? null) as UpdateStatus | null));
    },
    appVersion: () => setting.appVersion,
    async updateStatus() {
      return ((await channel.command("update_status")) ?? null) as UpdateStatus | null;
    },
    async checkForUpdate() {
      await channel.command("update_check");
    },
    async installUpdate() {
      await channel.command("update_install");
    },
    tokenTransport: () => "bearer",
    deviceDescription: () => describeDevice(win.navigator.userAgent, setting.appVersion),
    startAtLogin: {
      isEnabled: async () => (await channel.command("autostart_is_enabled")) === true,
      enable: async () => void (await channel.command("autostart_enable")),
      disable: async () => void (await channel.command("autostart_disable")),
    },
  };
}
