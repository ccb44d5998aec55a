// The start of the chats view: the engine for the confirmed identity, the cached picture first,
// then the service's, the realtime channel and the timers that keep groups and receipts fresh.
import { retryUntilDone } from "../platform/api/retry";
import type { Session } from "../platform/api/session";
import type { SetUpResult, StockRule } from "../platform/device/setup";
import { startAnonymousProfiles } from "../messaging/anonymous";
import type { RealtimeHandlers } from "../platform/realtime/channel";
import type { RecordStore } from "../platform/store/vault";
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
  cached(chats: Chat[], entries: Map<string, HistoryEntry[]>): void;
  loaded(chats: Chat[], requests: Map<string, ContactRequest>, marks: Record<string, Marks>): void;
  failed(message: string | null): void;
  typing(chatId: string, userId: string): void;
  official(): void;
  presence(statuses: Record<string, string>): void;
  /** A deep link asks for a chat ("official" or a chat id). */
  openChat(chatId: string): void;
}

/** The chat a page address asks for: "#with=" a username, or "#chat=" a chat id or "official". */
export function deepLink(hash: string): { username: string } | { chatId: string } | null {
  const withUser = /^#with=([A-Za-z0-9_]{3,32})$/.exec(hash);
  if (withUser) return { username: withUser[1]! };
  const chat = /^#chat=([0-9a-f-]{36}|official)$/.exec(hash);
  return chat ? { chatId: chat[1]! } : null;
}

/** Starts the chats view; the returned function stops every loop and timer. */
export async function startChatsView(setting: ChatsViewSetting, handlers: ChatsViewHandlers, hash = ""): Promise<() => void> {
  const { engine, events } = setting;
  const stop = new AbortController();
  const { signal } = stop;
  engine.startMessaging(setting.identity.userId, setting.identity.deviceId);
  await engine.marks.firstStart();
  setting.session.markSignedIn();

  const cachedChats = await engine.cache.cachedChatList();
  const cachedEntries = new Map<string, HistoryEntry[]>();
  for (const chat of cachedChats) cachedEntries.set(chat.id, (await engine.cache.cachedChat(chat.id)) ?? []);
  handlers.cached(cachedChats, cachedEntries);

  let listed: Chat[] = [];
  // A deep link names a chat of the list, so it waits for the first listing.
  let link = deepLink(hash);
  const openLink = () => {
    if (link && "username" in link) void engine.directory.openChatWithUsername(link.username).then((chat) => handlers.openChat(chat.id), () => undefined);
    else if (link) handlers.openChat(link.chatId);
    link = null;
  };
  const loadChats = async () => {
    try {
      const [chats, requests] = await Promise.all([engine.directory.listChats(), engine.directory.listContactRequests()]);
      listed = chats;
      await engine.groups.ensureStaleGroups(chats);
      handlers.loaded(chats, requests, await engine.marks.readMarks());
      handlers.failed(null);
      openLink();
      for (const chat of chats) engine.runtime.background(() => engine.archive.fetchArchivePage(chat.id));
    } catch (failure) {
      handlers.failed(chatsFailed);
      throw failure;
    }
  };
  void retryUntilDone(async () => {
    await startAnonymousProfiles({ ...setting, restartRealtime: () => setting.realtime.restart() }).catch(() => undefined);
    await loadChats();
  }, signal, undefined, events);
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

  return () => {
    stop.abort();
    setting.realtime.stop();
    for (const timer of timers) clearInterval(timer);
    clearTimeout(firstOwnDevices);
    if (ownDevices !== null) clearInterval(ownDevices);
    events.removeEventListener("cv-present", onPresent);
    events.removeEventListener("focus", onPresent);
  };
}
