import { afterEach, describe, expect, it, vi } from "vitest";
import type { Messaging } from "../messaging/engine";
import type { ChatsViewHandlers, ChatsViewSetting } from "./start-chats";
import { startChatsView } from "./start-chats";
import type { Chat } from "../messaging/types";

afterEach(() => vi.useRealTimers());

const direct = { id: "c1", kind: "direct", peer: { id: "bob", username: "bob", badges: [] } } as unknown as Chat;

function fakeEngine() {
  const calls: string[] = [];
  const note =
    (name: string, value: unknown = undefined) =>
    (...args: unknown[]) => {
      calls.push(args.length && name === "presence" ? `${name} ${JSON.stringify(args[0])}` : name);
      return Promise.resolve(value);
    };
  const engine = {
    startMessaging: note("start"),
    marks: { firstStart: note("firstStart", 1), readMarks: note("readMarks", {}) },
    cache: { cachedSummary: note("cachedSummary", null), cachedStart: note("cachedStart", { chats: [], entries: new Map() }) },
    directory: {
      listChats: note("listChats", [direct]),
      listContactRequests: note("requests", new Map()),
      queryPresence: note("presence", {}),
    },
    groups: { ensureStaleGroups: note("staleGroups") },
    archive: { fetchArchivePage: note("page", { entries: [], next: null }) },
    privacy: { loadPrivacy: note("privacy"), refreshPrivacy: note("refreshPrivacy") },
    receipts: { syncOwnDevices: note("syncOwnDevices") },
    inbox: { pullInbox: note("pull") },
    runtime: {
      call: note("anonymous", { profiles: [] }),
      isMine: (id: string) => id === "me",
      background: (work: () => Promise<unknown>) => void work(),
      isStarted: () => false,
    },
  } as unknown as Messaging;
  return { engine, calls };
}

function setting(engine: Messaging, visible: { value: boolean }): ChatsViewSetting {
  return {
    engine,
    session: { markSignedIn: () => undefined },
    identity: { userId: "me", deviceId: "d1" },
    realtime: { start: () => undefined, stop: () => undefined, restart: () => undefined },
    personaView: () => {
      throw new Error("no profiles here");
    },
    setUpDevice: () => Promise.reject(new Error("no profiles here")),
    isVisible: () => visible.value,
    isUserPresent: () => true,
    events: new EventTarget(),
    loadPlanLimits: async () => undefined,
    loadDevicePrefs: async () => undefined,
  };
}

const handlers = (): ChatsViewHandlers => ({
  marked: () => undefined,
  cached: () => undefined,
  loaded: () => undefined,
  history: () => undefined,
  failed: () => undefined,
  typing: () => undefined,
  official: () => undefined,
  presence: () => undefined,
});

describe("the chats view's timers", () => {
  it("sync own devices after 3 s and every 60 s, ask presence every 60 s, and set up stale groups every 120 s while visible", async () => {
    vi.useFakeTimers();
    const { engine, calls } = fakeEngine();
    const visible = { value: true };
    const view = await startChatsView(setting(engine, visible), handlers());
    await vi.advanceTimersByTimeAsync(0);
    const count = (name: string) => calls.filter((c) => c.startsWith(name)).length;
    expect(count("staleGroups")).toBe(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(count("syncOwnDevices")).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(count("syncOwnDevices")).toBe(2);
    expect(calls).toContain('presence ["bob"]');
    await vi.advanceTimersByTimeAsync(57_000);
    expect(count("staleGroups")).toBe(2);
    visible.value = false;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(count("staleGroups")).toBe(2);
    view.stop();
    const after = calls.length;
    await vi.advanceTimersByTimeAsync(600_000);
    expect(calls.length).toBe(after);
  });

  it("loads the plan limits and the notification preview, trying again after a failure", async () => {
    vi.useFakeTimers();
    const { engine } = fakeEngine();
    const loaded: string[] = [];
    const failingOnce = (name: string) => {
      let attempts = 0;
      return async () => {
        if (attempts++ === 0) throw new Error("offline");
        loaded.push(name);
      };
    };
    const view = await startChatsView(
      { ...setting(engine, { value: true }), loadPlanLimits: failingOnce("limits"), loadDevicePrefs: failingOnce("prefs") },
      handlers(),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(loaded).toEqual([]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(loaded.sort()).toEqual(["limits", "prefs"]);
    view.stop();
  });

  it("lists the chats once more for any number of changes during a listing", async () => {
    const { engine, calls } = fakeEngine();
    const pending: ((chats: Chat[]) => void)[] = [];
    engine.directory.listChats = () => new Promise((resolve) => pending.push(resolve));
    const view = await startChatsView(setting(engine, { value: true }), handlers());
    await expect.poll(() => pending.length).toBe(1);
    const reloads = [view.reloadChats(), view.reloadChats(), view.reloadChats()];
    pending[0]!([direct]);
    await expect.poll(() => pending.length).toBe(2);
    pending[1]!([direct]);
    await Promise.all(reloads);
    expect(pending).toHaveLength(2);
    expect(calls.filter((c) => c === "staleGroups")).toHaveLength(2);
    view.stop();
  });
});

describe("the chats view's cached start", () => {
  const summary = { chats: [direct], entries: new Map([["c1", [{ messageId: "m2" }]]]) };
  const records = { chats: [direct], entries: new Map([["c1", [{ messageId: "m1" }, { messageId: "m2" }]]]) };

  it.each([
    ["with a summary record, shows it, then each chat's own records where they hold more", summary, [summary, records]],
    ["with a summary record that has it all, leaves the drawn chats as they are", records, [records, { chats: [direct], entries: new Map() }]],
    ["without one (an older cache, or a damaged one), shows the chats' own records alone", null, [records]],
  ])("%s", async (_, stored, shown) => {
    const { engine } = fakeEngine();
    engine.cache.cachedSummary = async () => stored as never;
    engine.cache.cachedStart = async () => records as never;
    const cached: unknown[] = [];
    const view = await startChatsView(setting(engine, { value: true }), {
      ...handlers(),
      cached: (chats, entries) => cached.push({ chats, entries }),
    });
    expect(cached).toEqual(shown);
    view.stop();
  });

  it("gives the read marks this device holds before the first cached drawing, so its unread counts are measured from them", async () => {
    const { engine } = fakeEngine();
    engine.cache.cachedSummary = async () => summary as never;
    engine.marks.readMarks = async () => ({ c1: { read: 7 } });
    const shown: unknown[] = [];
    const view = await startChatsView(setting(engine, { value: true }), {
      ...handlers(),
      marked: (since, marks) => shown.push({ since, marks }),
      cached: () => shown.push("cached"),
    });
    expect(shown.slice(0, 2)).toEqual([{ since: 1, marks: { c1: { read: 7 } } }, "cached"]);
    view.stop();
  });
});
