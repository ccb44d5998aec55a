import type { DeviceDescription, HostBridge, StartAtLogin, StoredTokens, UpdateStatus } from "../host/bridge";
import type { HostFetch } from "../host/fetch";
import type { HostSocketConnect } from "../host/socket";

export interface BridgeDoubleOptions {
  apiOrigin?: string;
  fetch?: HostFetch;
  connectSocket?: HostSocketConnect;
  refreshToken?: string | null;
  vaultKey?: Uint8Array;
}

/** An in-memory host for tests: same interface as the real bridge, with its effects recorded. */
export class BridgeDouble implements HostBridge {
  accessToken: string | null = null;
  refreshToken: string | null;
  readonly notifications: { title: string; body: string | null }[] = [];
  readonly badges: number[] = [];
  readonly downloads: { name: string; bytes: Uint8Array }[] = [];
  readonly opened: string[] = [];
  readonly tokenWrites: string[] = [];
  background = false;
  present = true;
  updates: UpdateStatus | null = null;
  private readonly vaultKeyBytes: Uint8Array;
  private readonly updateListeners = new Set<(status: UpdateStatus | null) => void>();
  private readonly origin: string;
  hostFetch: HostFetch;
  connectSocket: HostSocketConnect;

  constructor(options: BridgeDoubleOptions = {}) {
    this.origin = options.apiOrigin ?? "https://api.test.invalid";
    this.refreshToken = options.refreshToken ?? null;
    this.vaultKeyBytes = options.vaultKey ?? new Uint8Array(32).fill(7);
    this.hostFetch = options.fetch ?? (() => Promise.reject(new TypeError("Failed to fetch")));
    this.connectSocket = options.connectSocket ?? (() => Promise.reject(new Error("no socket")));
  }

  apiOrigin = () => this.origin;
  webOrigin = () => "https://web.test.invalid";
  apexOrigin = () => "https://test.invalid";
  currentAccessToken = () => this.accessToken;

  async storeTokens(tokens: StoredTokens): Promise<void> {
    if (tokens.accessToken) this.accessToken = tokens.accessToken;
    if (tokens.refreshToken) {
      this.refreshToken = tokens.refreshToken;
      this.tokenWrites.push(tokens.refreshToken);
    }
  }

  async readRefreshToken(): Promise<string | null> {
    return this.refreshToken;
  }

  async clearTokens(): Promise<void> {
    this.accessToken = null;
    this.refreshToken = null;
  }

  vaultKey(): Promise<CryptoKey> {
    return crypto.subtle.importKey("raw", new Uint8Array(this.vaultKeyBytes), "AES-GCM", false, ["encrypt", "decrypt"]);
  }

  async saveDownload(blob: Blob, name: string): Promise<boolean> {
    this.downloads.push({ name, bytes: new Uint8Array(await blob.arrayBuffer()) });
    return true;
  }

  async openExternal(url: string): Promise<void> {
    this.opened.push(url);
  }

  async notificationsAllowed(): Promise<boolean | null> {
    return null;
  }

  async openNotificationSettings(): Promise<void> {}

  async showNotification(title: string, body: string | null): Promise<boolean> {
    this.notifications.push({ title, body });
    return true;
  }

  async setBadge(count: number): Promise<void> {
    this.badges.push(Math.max(0, Math.floor(count)));
  }

  isInBackground = () => this.background;
  isUserPresent = () => !this.background && this.present;

  onUpdateChanged(callback: (status: UpdateStatus | null) => void): () => void {
    this.updateListeners.add(callback);
    return () => this.updateListeners.delete(callback);
  }

  /** Test control: the host reports a new update status. */
  emitUpdate(status: UpdateStatus | null): void {
    this.updates = status;
    for (const listener of this.updateListeners) listener(status);
  }

  appVersion = () => "0.0.0-test";
  updateStatus = async () => this.updates;
  checkForUpdate = async () => {};
  installUpdate = async () => {
    if (!this.updates?.ready) throw new Error("no update is ready");
  };
  tokenTransport = () => "bearer" as const;
  deviceDescription = (): DeviceDescription => ({ name: "Nalvek for Linux", platform: "desktop", appVersion: "0.0.0-test" });

  startAtLoginEnabled = false;
  startAtLogin: StartAtLogin = {
    isEnabled: async () => this.startAtLoginEnabled,
    enable: async () => void (this.startAtLoginEnabled = true),
    disable: async () => void (this.startAtLoginEnabled = false),
  };
}
