import { brand } from "../brand";
import type { HostFetch } from "./fetch";
import type { HostSocketConnect } from "./socket";

export interface StoredTokens {
  accessToken?: string;
  refreshToken?: string;
}

/** The host's update status (Part of the host's updater): null when there is none. */
export interface UpdateStatus {
  version: string;
  notes?: string | null;
  downloaded: number;
  total: number | null;
  ready: boolean;
}

export interface DeviceDescription {
  name: string;
  platform: "desktop";
  appVersion: string;
}

export interface StartAtLogin {
  isEnabled(): Promise<boolean>;
  enable(): Promise<void>;
  disable(): Promise<void>;
}

/** Everything of the desktop host that the web client uses. */
export interface HostBridge {
  apiOrigin(): string;
  webOrigin(): string;
  apexOrigin(): string;
  currentAccessToken(): string | null;
  storeTokens(tokens: StoredTokens): Promise<void>;
  readRefreshToken(): Promise<string | null>;
  clearTokens(): Promise<void>;
  readonly hostFetch: HostFetch;
  readonly connectSocket: HostSocketConnect;
  /** The host's 32-byte vault key as a non-extractable AES-GCM key. */
  vaultKey(): Promise<CryptoKey>;
  saveDownload(blob: Blob, name: string): Promise<boolean>;
  openExternal(url: string): Promise<void>;
  notificationsAllowed(): Promise<boolean | null>;
  openNotificationSettings(): Promise<void>;
  showNotification(title: string, body: string | null): Promise<boolean>;
  setBadge(count: number): Promise<void>;
  isInBackground(): boolean;
  isUserPresent(): boolean;
  onUpdateChanged(callback: (status: UpdateStatus | null) => void): () => void;
  appVersion(): string;
  updateStatus(): Promise<UpdateStatus | null>;
  checkForUpdate(): Promise<void>;
  installUpdate(): Promise<void>;
  tokenTransport(): "bearer";
  deviceDescription(): DeviceDescription;
  readonly startAtLogin: StartAtLogin;
}

export const presenceGapMs = 60_000;

function systemName(userAgent: string): string {
  if (/Windows/i.test(userAgent)) return "Windows";
  if (/Mac OS X|Macintosh/i.test(userAgent)) return "Mac";
  if (/Linux|X11/i.test(userAgent)) return "Linux";
  return "unknown system";
}

export function describeDevice(userAgent: string, appVersion: string): DeviceDescription {
  return { name: `${brand.name} for ${systemName(userAgent)}`, platform: "desktop", appVersion };
}

export function originsFor(domain: string): { webOrigin: string; apexOrigin: string } {
  return { webOrigin: `https://web.${domain}`, apexOrigin: `https://${domain}` };
}
