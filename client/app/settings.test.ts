import { signal } from "@preact/signals";
import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../platform/api/errors";
import type { UpdateStatus } from "../platform/host/bridge";
import { createMediaApp } from "./media";
import { createSettingsApp } from "./settings";
import { createDevicesSettings, readNotices } from "./settings-devices";
import { createHostNotifications, type NotificationBridge } from "./settings-notifications";
import { createAccountPrivacy } from "./settings-privacy";
import { ReadCache, SettingsReads, failureText, type ServiceCall } from "./settings-reads";
import type { CachedIdentity } from "./start-session";
import { createUpdates, engineOf, systemOf, type UpdateBridge } from "./updates";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const apiError = (status: number, message: string) => new ApiError(status, { error: { code: "x", message } });

describe("the settings frame", () => {
  it.each([
    { confirmed: true, opens: "profile" },
    { confirmed: false, opens: "devices" },
  ])("a session confirmed: $confirmed opens on $opens", ({ confirmed, opens }) => {
    const identity = signal<CachedIdentity | null>({ id: "u1", username: "me", confirmed, named: true });
    const settings = createSettingsApp({
      platform: () => null,
      engine: () => null,
      identity,
      media: createMediaApp({ playSound: () => undefined, unlockAudio: () => undefined }),
      updates: () => {
        throw new Error("not used");
      },
      events: new EventTarget(),
      loadCore: () => Promise.resolve(),
      renamed: () => undefined,
      reload: () => undefined,
      signOut: () => Promise.resolve(),
    });
    expect(settings.section.value).toBeNull();
    settings.open();
    expect(settings.section.value).toBe(opens);
    settings.close();
    expect(settings.section.value).toBeNull();
  });

  it.each([
    { failure: apiError(409, "At most 20 photos."), text: "At most 20 photos." },
    { failure: new Error("Bios can be up to 300 characters."), text: "Bios can be up to 300 characters." },
    { failure: "no message", text: "Something went wrong. Try again." },
  ])("an action's error line: $text", ({ failure, text }) => {
    expect(failureText(failure)).toBe(text);
  });
});

describe("the shared read cache", () => {
  it("shares a pending read, keeps a success for 30 seconds, forgets a failure at once, and every change clears it", async () => {
    let now = 0;
    const cache = new ReadCache(() => now);
    const load = vi.fn(() => Promise.resolve(now));
    const [a, b] = [cache.read("account", load), cache.read("account", load)];
    expect(await a).toBe(await b);
    now = 29_999;
    await cache.read("account", load);
    expect(load).toHaveBeenCalledTimes(1);
    now = 30_001;
    expect(await cache.read("account", load)).toBe(30_001);
    expect(load).toHaveBeenCalledTimes(2);

    const failing = vi.fn(() => Promise.reject(new Error("offline")));
    await expect(cache.read("events", failing)).rejects.toThrow("offline");
    await expect(cache.read("events", failing)).rejects.toThrow("offline");
    expect(failing).toHaveBeenCalledTimes(2);

    const calls: string[] = [];
    const call: ServiceCall = async (method, path) => void calls.push(`${method} ${path}`) as never;
    const reads = new SettingsReads(call, () => now);
    await reads.account();
    await reads.account();
    await reads.change("PUT", "/v1/sessions/settings", { body: { ttlDays: 30 } });
    await reads.account();
    expect(calls).toEqual(["GET /v1/accounts/me", "PUT /v1/sessions/settings", "GET /v1/accounts/me"]);
  });
});

describe("the devices section", () => {
  const session = (id: string, change: Record<string, unknown> = {}) => ({
    id,
    current: false,
    confirmed: true,
    deviceName: `Nalvek for ${id}`,
    platform: "desktop",
    appVersion: "0.1.0",
    lastActive: "this_week",
    createdAt: "2025-03-04T10:00:00.000Z",
    ...change,
  });

  it("lists security notices by kind, the danger kinds marked, an unknown kind as its raw text, and only the first 20", () => {
    const events = [
      { id: "1", kind: "new_login", createdAt: "2025-03-04T10:00:00.000Z" },
      { id: "2", kind: "totp_disabled", createdAt: "2025-03-04T10:00:00.000Z" },
      { id: "3", kind: "moon_landing", createdAt: "not a date" },
      ...Array.from({ length: 22 }, (_, i) => ({ id: `x${i}`, kind: "password_changed" })),
    ];
    const notices = readNotices({ events });
    expect(notices).toHaveLength(20);
    expect(notices.slice(0, 3)).toEqual([
      { id: "1", kind: "new_login", text: "New login", danger: false, at: Date.parse("2025-03-04T10:00:00.000Z") },
      { id: "2", kind: "totp_disabled", text: "Authenticator turned off", danger: true, at: Date.parse("2025-03-04T10:00:00.000Z") },
      { id: "3", kind: "moon_landing", text: "moon_landing", danger: false, at: null },
    ]);
    expect(readNotices({})).toEqual([]);
  });

  it("shows the other confirmed sessions, lets only a confirmed session log them out, and keeps the list when a later load fails", async () => {
    let sessions: unknown = { sessions: [session("me", { current: true }), session("laptop"), session("new", { confirmed: false })] };
    let failing = false;
    const sent: string[] = [];
    const call: ServiceCall = async (method, path) => {
      if (failing) throw apiError(503, "Down for a moment.");
      if (method !== "GET") sent.push(`${method} ${path}`);
      if (path === "/v1/sessions") return sessions as never;
      if (path === "/v1/sessions/events") return { events: [] } as never;
      return { sessionTtlDays: 30 } as never;
    };
    vi.useFakeTimers();
    try {
      const devices = createDevicesSettings(new SettingsReads(call), 10_000);
      const stop = devices.watch();
      await vi.advanceTimersByTimeAsync(0);
      expect(devices.thisDevice.value?.id).toBe("me");
      expect(devices.others.value.map((s) => s.id)).toEqual(["laptop"]);
      expect(devices.canLogOut.value).toBe(true);
      expect(devices.state.value.ttlDays).toBe(30);

      failing = true;
      await vi.advanceTimersByTimeAsync(10_000);
      expect(devices.state.value.error).toBeNull();
      expect(devices.others.value.map((s) => s.id)).toEqual(["laptop"]);

      expect(await devices.logOut("laptop")).toBe("Down for a moment.");
      expect(devices.state.value.error).toBe("Down for a moment.");
      failing = false;
      sessions = { sessions: [session("me", { current: true })] };
      expect(await devices.logOut("laptop")).toBeNull();
      expect(sent).toEqual(["DELETE /v1/sessions/{id}"]);
      expect(devices.state.value.error).toBeNull();
      expect(devices.others.value).toEqual([]);

      sessions = { sessions: [session("me", { current: true, confirmed: false }), session("laptop")] };
      await vi.advanceTimersByTimeAsync(10_000);
      expect(devices.canLogOut.value).toBe(false);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a first failure of the security notices under them, apart from the sessions", async () => {
    const call: ServiceCall = async (_method, path) => {
      if (path === "/v1/sessions/events") throw apiError(404, "Nothing is served at /v1/sessions/events.");
      return { sessions: [session("me", { current: true })] } as never;
    };
    const devices = createDevicesSettings(new SettingsReads(call));
    const stop = devices.watch();
    await expect.poll(() => devices.state.value.noticesError).toBe("Nothing is served at /v1/sessions/events.");
    expect(devices.state.value.error).toBeNull();
    expect(devices.thisDevice.value?.id).toBe("me");
    stop();
  });
});

describe("privacy choices", () => {
  it("show a change at once, keep the service's answer, and put the choices back when the change fails", async () => {
    let refuse = false;
    const changed = vi.fn();
    const stored: Record<string, unknown> = { readReceipts: true, typingIndicators: true, forwards: "everyone", notificationPreview: "hidden" };
    const call: ServiceCall = async (method, _path, options) => {
      if (method === "GET") return { ...stored } as never;
      if (refuse) throw apiError(400, "Not a choice.");
      Object.assign(stored, options?.body);
      return { ...stored } as never;
    };
    const privacy = createAccountPrivacy({ call, changed });
    expect(await privacy.load()).toEqual({
      readReceipts: true,
      typingIndicators: true,
      forwards: "everyone",
      photo: "connections",
      bio: "connections",
      notificationPreview: "hidden",
    });
    const setting = privacy.set({ notificationPreview: "full" });
    expect(privacy.choices.value?.notificationPreview).toBe("full");
    await setting;
    expect(changed).toHaveBeenCalledTimes(1);

    refuse = true;
    const refused = privacy.set({ readReceipts: false });
    expect(privacy.choices.value?.readReceipts).toBe(false);
    await expect(refused).rejects.toThrow("Not a choice.");
    expect(privacy.choices.value).toMatchObject({ readReceipts: true, notificationPreview: "full" });
    expect(changed).toHaveBeenCalledTimes(1);
  });
});

describe("host notifications and start at login", () => {
  function bridge(allowed: (boolean | null)[], enabled = false, failEnable = false) {
    const state = { enabled };
    const host: NotificationBridge = {
      notificationsAllowed: async () => allowed.shift() ?? null,
      openNotificationSettings: async () => undefined,
      startAtLogin: {
        isEnabled: async () => state.enabled,
        enable: async () => {
          if (failEnable) throw new Error("no autostart folder");
          state.enabled = true;
        },
        disable: async () => void (state.enabled = false),
      },
    };
    return { host, state };
  }

  it("reads the notification state again when the window gains the focus", async () => {
    const events = new EventTarget();
    const { host } = bridge([false, true]);
    const watched = createHostNotifications(() => host, events);
    const stop = watched.watch();
    await expect.poll(() => watched.allowed.value).toBe(false);
    events.dispatchEvent(new Event("focus"));
    await expect.poll(() => watched.allowed.value).toBe(true);
    stop();
  });

  it.each([
    { fails: false, shows: true },
    { fails: true, shows: false },
  ])("turning start at login on (failing: $fails) shows $shows", async ({ fails, shows }) => {
    const { host } = bridge([], false, fails);
    const notifications = createHostNotifications(() => host, new EventTarget());
    notifications.watch();
    await expect.poll(() => notifications.startAtLogin.value).toBe(false);
    await notifications.setStartAtLogin(true);
    expect(notifications.startAtLogin.value).toBe(shows);
  });
});

describe("updates", () => {
  function host(first: UpdateStatus | null, install: () => Promise<void> = async () => undefined) {
    let listener: ((status: UpdateStatus | null) => void) | null = null;
    let current = first;
    const bridge: UpdateBridge = {
      appVersion: () => "0.1.0",
      updateStatus: async () => current,
      checkForUpdate: async () => undefined,
      installUpdate: install,
      onUpdateChanged: (callback) => {
        listener = callback;
        return () => void (listener = null);
      },
    };
    const send = (status: UpdateStatus | null) => {
      current = status;
      listener?.(status);
    };
    return { bridge, send };
  }
  const chrome = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36";

  it.each([
    { agent: chrome, system: "Linux", engine: "Chromium 102" },
    {
      agent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91",
      system: "Windows",
      engine: "WebView2 120",
    },
    { agent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 13_0) Chrome/118.0.0.0", system: "Mac", engine: "Chromium 118" },
    { agent: "Something else", system: null, engine: null },
  ])("the version line reads $system and $engine from the user agent", ({ agent, system, engine }) => {
    expect(systemOf(agent)).toBe(system);
    expect(engineOf(agent)).toBe(engine);
  });

  it("follows the download in percent (5 % while the size is unknown) and then the ready package", async () => {
    const { bridge, send } = host({ version: "0.1.1", notes: null, downloaded: 0, total: null, ready: false });
    const updates = createUpdates(async () => bridge, chrome);
    await settle();
    expect(updates.version.value).toEqual({ name: "Nalvek", system: "Linux", version: "0.1.0", engine: "Chromium 102" });
    expect([updates.percent.value, updates.fill.value]).toEqual([null, 5]);
    send({ version: "0.1.1", notes: null, downloaded: 333, total: 1000, ready: false });
    expect([updates.percent.value, updates.fill.value]).toEqual([33, 33]);
    send({ version: "0.1.1", notes: "Faster start.", downloaded: 1200, total: 1000, ready: true });
    expect(updates.percent.value).toBe(100);
    expect(updates.status.value?.ready).toBe(true);
    updates.stop();
  });

  it("says the version is the latest after a check that found nothing, and a check does nothing while a status exists", async () => {
    const { bridge, send } = host(null);
    const check = vi.spyOn(bridge, "checkForUpdate");
    const updates = createUpdates(async () => bridge, chrome);
    await settle();
    const checking = updates.check();
    expect(updates.checking.value).toBe(true);
    await checking;
    expect([updates.checking.value, updates.upToDate.value]).toEqual([false, true]);
    send({ version: "0.1.1", notes: null, downloaded: 0, total: null, ready: false });
    expect(updates.upToDate.value).toBe(false);
    await updates.check();
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("an install that fails brings the button back", async () => {
    let fail: (reason: Error) => void = () => undefined;
    const { bridge } = host(
      { version: "0.1.1", notes: null, downloaded: 5, total: 5, ready: true },
      () => new Promise((_, reject) => (fail = reject)),
    );
    const updates = createUpdates(async () => bridge, chrome);
    await settle();
    const installing = updates.install();
    await settle();
    expect(updates.installing.value).toBe(true);
    fail(new Error("the installer could not start"));
    await installing;
    expect(updates.installing.value).toBe(false);
    expect(updates.status.value?.ready).toBe(true);
  });
});
