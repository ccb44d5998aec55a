// The start of the chats view: the engine for the confirmed identity, the cached picture first,
// then the service's, the realtime channel and the timers that keep groups and receipts fresh.
import { retryUntilDone } from "../platform/api/retry";
import type { Session } from "../platform/api/session";
import type { SetUpResult, StockRule } from "../platform/device/setup";
import type { RealtimeHandlers } from "../platform/realtime/channel";
import type { RecordStore } from "../platform/store/vault";
import { startAnonymousProfiles } from "../messaging/anonymous";
import type { ContactRequest } from "../messaging/directory";
import type { Messaging } from "../messaging/engine";
import type { InboxItem } from "../messaging/inbox/apply";
import type { Chat, HistoryEntry, Marks } from "../messaging/types";
import { chatsFailed } from "./texts";

const groupTimerMs = 120_000;
const ownDevicesFirstMs = 3_000;
const ownDevicesEveryMs = 60_000;
const presenceEveryMs = 60_000;

export interface ChatsViewSetting {
  engine: Messaging;
  session: Pick<Session, "markSignedIn">;
  identity: { userId: string; deviceId: string };
  realtime: { start(handlers: RealtimeHandlers): void; stop(): void; restart(): void };
  personaView(personaId: string): RecordStore;
  setUpDevice(store: RecordStore, identity: string, personaId: string, rule: StockRule): Promise<SetUpResult>;
  isVisible: () => boolean;
  isUserPresent: () => boolean;
  events: EventTarget;
  /** Loads the account's plan limits. */
  loadPlanLimits: () => Promise<unknown>;
  /** Loads the device preferences, the notification preview among them. */
  loadDevicePrefs: () => Promise<unknown>;
}

export interface ChatsViewHandlers {
  /** The device's first start and the read marks it holds, before the cached chats are drawn. */
  marked(since: number, marks: Record<string, Marks>): void;
  /** `older`: per chat, the times of other people's messages before its entries (see `CachedStart`). */
  cached(chats: Chat[], entries: Map<string, HistoryEntry[]>, older: Map<string, number[]>): void;
  loaded(chats: Chat[], requests: Map<string, ContactRequest>, marks: Record<string, Marks>): void;
  /** The newest page of a chat's history. */
  history(chatId: string, entries: HistoryEntry[]): void;
  failed(message: string | null): void;
  typing(chatId: string, userId: string): void;
  official(): void;
  presence(statuses: Record<string, string>): void;
}

export interface ChatsView {
  /** When this device first started the engine (the read mark of chats without one). */
  since: number;
  /** Lists the chats again (the list changed); failures show as the list's error line. */
  reloadChats(): Promise<void>;
  stop(): void;
}

/** The chats whose own records hold more or other than the summary showed: the rest stay as drawn. */
function beyond(shown: ReadonlyMap<string, HistoryEntry[]>, records: Map<string, HistoryEntry[]>): Map<string, HistoryEntry[]> {
  const more = new Map<string, HistoryEntry[]>();
  for (const [chatId, entries] of records) {
    const drawn = shown.get(chatId);
    if (!drawn || drawn.length !== entries.length || JSON.stringify(drawn) !== JSON.stringify(entries)) more.set(chatId, entries);
  }
  return more;
}

/** Starts the chats view; `stop` ends every loop and timer. */
export async function startChatsView(setting: ChatsViewSetting, handlers: ChatsViewHandlers): Promise<ChatsView> {
  const { engine, events } = setting;
  const stop = new AbortController();
  const { signal } = stop;
  engine.startMessaging(setting.identity.userId, setting.identity.deviceId);
  // The summary record draws the list at once, its unread counts measured from the read marks
  // this device holds (the listing brings them again); each chat's own record, read next, is
  // what counts.
  const [summary, since, marks] = await Promise.all([
    engine.cache.cachedSummary(),
    engine.marks.firstStart(),
    engine.marks.readMarks().catch(() => ({})),
  ]);
  handlers.marked(since, marks);
  if (summary) handlers.cached(summary.chats, summary.entries, summary.older);
  setting.session.markSignedIn();
  const cached = await engine.cache.cachedStart();
  handlers.cached(cached.chats, summary ? beyond(summary.entries, cached.entries) : cached.entries, cached.older);

  let listed: Chat[] = [];
  let listing: Promise<void> | null = null;
  let again = false;
  const listOnce = async () => {
    try {
      const [chats, requests] = await Promise.all([engine.directory.listChats(), engine.directory.listContactRequests()]);
      listed = chats;
      await engine.groups.ensureStaleGroups(chats);
      if (signal.aborted) return;
      handlers.loaded(chats, requests, await engine.marks.readMarks());
      handlers.failed(null);
      for (const chat of chats) {
        engine.runtime.background(async () => {
          const page = await engine.archive.fetchArchivePage(chat.id);
          if (!signal.aborted) handlers.history(chat.id, page.entries);
        });
      }
    } catch (failure) {
      if (!signal.aborted) handlers.failed(chatsFailed);
      throw failure;
    }
  };
  // One listing at a time; a change during one asks for exactly one more after it.
  const loadChats = (): Promise<void> => {
    if (listing) {
      again = true;
      return listing;
    }
    listing = (async () => {
      try {
        do {
          again = false;
          await listOnce();
        } while (again && !signal.aborted);
      } finally {
        listing = null;
      }
    })();
    return listing;
  };
  void retryUntilDone(
    async () => {
      await startAnonymousProfiles({ ...setting, restartRealtime: () => setting.realtime.restart() }).catch(() => undefined);
      await loadChats();
    },
    signal,
    undefined,
    events,
  );
  void retryUntilDone(() => engine.privacy.loadPrivacy(), signal, undefined, events);
  void retryUntilDone(setting.loadPlanLimits, signal, undefined, events);
  void retryUntilDone(setting.loadDevicePrefs, signal, undefined, events);

  setting.realtime.start({
    onInbox: (item, prev) => {
      const pushed = item ? ({ ...item, prev: prev ?? 0 } as unknown as InboxItem) : undefined;
      void engine.inbox.pullInbox(pushed).catch(() => undefined);
    },
    onTyping: (chatId, userId) => {
      if (!engine.runtime.isMine(userId)) handlers.typing(chatId, userId);
    },
    onOfficial: () => {
      handlers.official();
      events.dispatchEvent(new Event("cv-check-logins"));
    },
  });

  const timers = [
    setInterval(() => {
      if (setting.isVisible()) void engine.groups.ensureStaleGroups(listed);
    }, groupTimerMs),
    setInterval(() => {
      const peers = listed.filter((c) => c.kind === "direct" && c.peer).map((c) => c.peer!.id);
      void engine.directory.queryPresence(peers).then(handlers.presence, () => undefined);
    }, presenceEveryMs),
  ];
  let ownDevices: ReturnType<typeof setInterval> | null = null;
  const firstOwnDevices = setTimeout(() => {
    void engine.receipts.syncOwnDevices().catch(() => undefined);
    ownDevices = setInterval(() => void engine.receipts.syncOwnDevices().catch(() => undefined), ownDevicesEveryMs);
  }, ownDevicesFirstMs);
  const onPresent = () => {
    if (setting.isUserPresent()) void engine.privacy.refreshPrivacy(false);
  };
  events.addEventListener("cv-present", onPresent);
  events.addEventListener("focus", onPresent);

  return {
    since,
    reloadChats: () => loadChats().catch(() => undefined),
    stop() {
      stop.abort();
      setting.realtime.stop();
      for (const timer of timers) clearInterval(timer);
      clearTimeout(firstOwnDevices);
      if (ownDevices !== null) clearInterval(ownDevices);
      events.removeEventListener("cv-present", onPresent);
      events.removeEventListener("focus", onPresent);
    },
  };
}
