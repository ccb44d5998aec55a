// The host's updates as the screens show them: the update bar (downloading, ready, installing)
// and the version line with its check button. The status comes from `update_status` once and
// then from every "update-changed".
import type { ReadonlySignal } from "@preact/signals";
import { computed, signal } from "@preact/signals";
import { brand } from "../platform/brand";
import type { HostBridge, UpdateStatus } from "../platform/host/bridge";
import { startPlatform } from "../platform/start";

export type UpdateBridge = Pick<HostBridge, "appVersion" | "updateStatus" | "checkForUpdate" | "installUpdate" | "onUpdateChanged">;

/** What the version line says: "{name} for {system}" · "Version {version}" · the web engine. */
export interface VersionInfo {
  name: string;
  /** "Windows", "Mac" or "Linux"; null when the user agent names none of them. */
  system: string | null;
  version: string;
  /** The web engine's name and major version, e.g. "Chromium 102". */
  engine: string | null;
}

export interface Updates {
  /** The host's update status; null when there is nothing to report. */
  readonly status: ReadonlySignal<UpdateStatus | null>;
  /** The share of the download in percent (0 to 100), null while the size is unknown. */
  readonly percent: ReadonlySignal<number | null>;
  /** The progress bar's fill in percent: the share, or 5 while the size is unknown. */
  readonly fill: ReadonlySignal<number>;
  readonly checking: ReadonlySignal<boolean>;
  readonly installing: ReadonlySignal<boolean>;
  /** A check has ended without producing a status ("You have the latest version."). */
  readonly upToDate: ReadonlySignal<boolean>;
  /** Null until the host answered. */
  readonly version: ReadonlySignal<VersionInfo | null>;
  check(): Promise<void>;
  /** Installs the ready package; the program restarts on success, the button comes back on failure. */
  install(): Promise<void>;
  stop(): void;
}

export function systemOf(userAgent: string): string | null {
  if (/Windows/i.test(userAgent)) return "Windows";
  if (/Mac OS X|Macintosh/i.test(userAgent)) return "Mac";
  if (/Linux|X11/i.test(userAgent)) return "Linux";
  return null;
}

export function engineOf(userAgent: string): string | null {
  const webView2 = /\bEdg\/(\d+)/.exec(userAgent);
  if (webView2) return `WebView2 ${webView2[1]}`;
  const chromium = /\bChrome\/(\d+)/.exec(userAgent);
  return chromium ? `Chromium ${chromium[1]}` : null;
}

export function downloadPercent(status: UpdateStatus | null): number | null {
  if (!status || !status.total) return null;
  return Math.min(100, Math.round((status.downloaded / status.total) * 100));
}

export function createUpdates(bridge: () => Promise<UpdateBridge>, userAgent: string): Updates {
  const status = signal<UpdateStatus | null>(null);
  const checking = signal(false);
  const installing = signal(false);
  const upToDate = signal(false);
  const version = signal<VersionInfo | null>(null);
  const percent = computed(() => downloadPercent(status.value));
  let heard = false;
  let unsubscribe: (() => void) | null = null;
  let stopped = false;

  const connected = bridge();
  void connected.then(
    (host) => {
      if (stopped) return;
      version.value = { name: brand.name, system: systemOf(userAgent), version: host.appVersion(), engine: engineOf(userAgent) };
      unsubscribe = host.onUpdateChanged((next) => {
        heard = true;
        status.value = next;
        if (next) upToDate.value = false;
      });
      // An event that came first is newer than this answer.
      void host.updateStatus().then(
        (first) => void (heard || (status.value = first)),
        () => undefined,
      );
    },
    () => undefined,
  );

  return {
    status,
    percent,
    fill: computed(() => percent.value ?? 5),
    checking,
    installing,
    upToDate,
    version,
    async check() {
      if (checking.peek() || status.peek()) return;
      checking.value = true;
      upToDate.value = false;
      try {
        const host = await connected;
        await host.checkForUpdate();
        status.value = await host.updateStatus().catch(() => status.peek());
        upToDate.value = status.peek() === null;
      } catch {
        // a failed check says nothing; the next one tries again
      } finally {
        checking.value = false;
      }
    },
    async install() {
      if (installing.peek()) return;
      installing.value = true;
      try {
        // On success the program restarts and this page goes with it.
        await (await connected).installUpdate();
      } catch {
        // The button comes back; the host keeps saying the package is ready.
        installing.value = false;
      }
    },
    stop() {
      stopped = true;
      unsubscribe?.();
    },
  };
}

let current: Updates | null = null;

/** The page's updates over the real host, made on first use. */
export function pageUpdates(): Updates {
  return (current ??= createUpdates(() => startPlatform().then((platform) => platform.bridge), navigator.userAgent));
}
