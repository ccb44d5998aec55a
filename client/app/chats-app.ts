// The chats page's application layer: it starts the session and the engine over the platform,
// keeps the read models the screens draw, wires the engine's hooks (notifications, the unread
// total in the title and badge, read marks, typing) and carries the screens' commands.
import type { ReadonlySignal } from "@preact/signals";
import { effect, signal } from "@preact/signals";
import { unwrap } from "../platform/api/client";
import { accountStock } from "../platform/device/setup";
import type { UpdateStatus } from "../platform/host/bridge";
import { showUnreadTotal } from "../platform/host/notices";
import type { RealtimeChannel } from "../platform/realtime/channel";
import type { Platform } from "../platform/start";
import type { Translate } from "../platform/text";
import type { VaultStatus } from "../platform/store/vault";
import { createMessaging } from "../messaging/engine";
import type { Messaging } from "../messaging/engine";
import { createAnonymousProfile } from "../messaging/anonymous";
import type { Chat, HistoryEntry } from "../messaging/types";
import { attachmentUpload } from "../files/attachment-upload";
import { createPremiumLimits } from "../files/limits";
import { prepareAttachment } from "../files/prepare";
import type { ChatListModel, ChatRow } from "./chat-list";
import { officialId } from "./chat-list";
import type { ChatScreens } from "./chat-screens";
import { createChatScreens } from "./chat-screens";
import type { SelectedChat } from "./chats-model";
import { ChatsModel } from "./chats-model";
import { Composer } from "./composer";
import type { HistoryState } from "./history-pages";
import { HistoryPages } from "./history-pages";
import { MessageSearch } from "./message-search";
import { Outbox, sendFailure } from "./outbox";
import type { PinnedMessage, ThreadEntry } from "./thread-view";
import type { Address, DeepLink } from "./deep-link";
import { DeepLinks } from "./deep-link";
import type { DevicePrefs, NotificationPreview } from "./device-prefs";
import { readDevicePrefs } from "./device-prefs";
import { notifyOnMessage } from "./notifications";
import { pageMedia } from "./media";
import type { SettingsApp } from "./settings";
import { createSettingsApp } from "./settings";
import type { Updates } from "./updates";
import { createUpdates } from "./updates";
import { nearEndPx, ReadMarker } from "./read-marker";
import type { ChatsView } from "./start-chats";
import { startChatsView } from "./start-chats";
import type { CachedIdentity, ChatsStart, StartScreen } from "./start-session";
import { cachedIdentityKey, startSession } from "./start-session";
import { encryptionFailed } from "./texts";
import { startAutoLock } from "./auto-lock";
import type { LockScreen } from "./passcode-lock";
import { openLockScreen } from "./passcode-lock";
import type { AccountPrompts } from "./account-prompts";
import { accountPrompts as startAccountPrompts } from "./account-prompts";
import type { ChatSafety } from "./safety";
import { createChatSafety } from "./safety";

/** What the chats page shows. */
export type Screen = { kind: "starting" } | { kind: "chats" } | Exclude<StartScreen, { kind: "chats" }>;

export const startPath = "/";
const confirmationPollMs = 2_500;
/** How often the time-dependent parts of the screens (mutes, "Today") are worked out again. */
const clockTickMs = 30_000;

/** The page around the application layer: its address, title and navigation. */
export interface PageControl {
  address: Address;
  /** Loads another page of the client in place of this one. */
  load(path: string): void;
  reload(): void;
  readonly document: Pick<Document, "title">;
  isVisible(): boolean;
}

export interface ChatsAppSetting {
  platform: () => Promise<Platform>;
  loadCore: () => Promise<void>;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  page: PageControl;
  /** Where "cv-signed-out", "hashchange", "cv-present" and focus arrive (the page's window). */
  events: EventTarget;
  /** The screens' translation, for the texts that leave the page (notifications). */
  translate: Translate;
  now?: () => number;
}

/** The one surface the chats screens use: read models out, commands in. */
export interface ChatsApp {
  readonly screen: ReadonlySignal<Screen>;
  readonly identity: ReadonlySignal<CachedIdentity | null>;
  readonly vaultStatus: ReadonlySignal<VaultStatus>;
  /** The chat list's current view: its rows, view buttons and empty text. */
  readonly chatList: ReadonlySignal<ChatListModel>;
  readonly chatRows: ReadonlySignal<readonly ChatRow[]>;
  /** "Could not load your chats." until a later listing gets through. */
  readonly chatsError: ReadonlySignal<string | null>;
  readonly selectedChat: ReadonlySignal<SelectedChat | null>;
  readonly thread: ReadonlySignal<readonly ThreadEntry[]>;
  /** The open chat's pinned messages, the most recently pinned last. */
  readonly pinnedMessages: ReadonlySignal<readonly PinnedMessage[]>;
  /** The open chat's history pages: loading, failed, older pages. */
  readonly history: ReadonlySignal<HistoryState>;
  /** This device holds the account's history key (without it, the archive cannot be read here). */
  readonly hasHistoryKey: ReadonlySignal<boolean>;
  /** The name step of a first start and the "Old chats" prompt, once the chats view runs. */
  readonly accountPrompts: ReadonlySignal<AccountPrompts | null>;
  readonly composer: Composer;
  readonly screens: ChatScreens;
  /** The safety numbers of direct chats, for the chat information and the header's verified mark. */
  readonly safety: ChatSafety;
  /** Messages found by the chat list's search field, and the one a chosen hit opens its chat at. */
  readonly messageSearch: MessageSearch;
  /** Chat id → user id of the typing indicator showing for it. */
  readonly typing: ReadonlySignal<ReadonlyMap<string, string>>;
  readonly unreadTotal: ReadonlySignal<number>;
  readonly names: ReadonlySignal<ReadonlyMap<string, string>>;
  readonly presence: ReadonlySignal<Readonly<Record<string, string>>>;
  readonly prefs: ReadonlySignal<DevicePrefs>;
  /** The account's numeric limits by key (max_file_bytes…), once loaded. */
  readonly planLimits: ReadonlySignal<Readonly<Record<string, number>> | null>;
  readonly update: ReadonlySignal<UpdateStatus | null>;
  readonly settings: SettingsApp;

  start(): Promise<void>;
  /** Starts again in place, after a start that ended because the saved login could not be read. */
  retryStart(): void;
  reload(): void;
  signOut(reason?: string): Promise<void>;
  /** Opens a chat of the list (`officialId` for the official channel); null opens Saved Messages (made on first use). */
  selectChat(chatId: string | null): Promise<void>;
  openChatWithUsername(username: string): Promise<void>;
  closeChat(): void;
  /** The open chat's next older page of history, when there is one. */
  loadOlder(): Promise<void>;
  /** The thread was drawn or scrolled: its end is `gapToEnd` px below the visible part. */
  threadShown(gapToEnd: number): void;
  setNotificationPreview(preview: NotificationPreview): Promise<void>;
  /** The lock screen's model, while the screen is "lock". */
  openLockScreen(): LockScreen;
  stop(): void;
}

export function createChatsApp(setting: ChatsAppSetting): ChatsApp {
  const { storage, page, events } = setting;
  const now = setting.now ?? Date.now;
  const screen = signal<Screen>({ kind: "starting" });
  const identity = signal<CachedIdentity | null>(null);
  const vaultStatus = signal<VaultStatus>("missing");
  const planLimits = signal<Readonly<Record<string, number>> | null>(null);
  const update = signal<UpdateStatus | null>(null);
  const hasHistoryKey = signal(true);
  const prompts = signal<AccountPrompts | null>(null);

  let platform: Platform | null = null;
  let engine: Messaging | null = null;
  let realtime: RealtimeChannel | null = null;
  let view: ChatsView | null = null;
  let run: AbortController | null = null;
  let signingOut: Promise<void> | null = null;
  let leaving = false;
  let confirmation: ReturnType<typeof setInterval> | null = null;
  let stopAutoLock: (() => void) | null = null;
  const cleanups: (() => void)[] = [];

  const model = new ChatsModel({
    isMine: (userId) => engine?.runtime.isMine(userId) ?? false,
    now,
  });
  let readMarker: ReadMarker | null = null;
  let clock: ReturnType<typeof setInterval> | null = null;
  /** How far the open thread's end was below the view when it was last drawn or scrolled. */
  let gapToEnd = 0;
  const unloadGuard = (event: Event) => event.preventDefault();
  const outbox = new Outbox({
    engine: {
      sendText: (chat, text, uploads, progress, options) => engineOrFail().sender.sendText(chat, text, uploads, progress, options),
      ensureGroup: (chat) => engineOrFail().groups.ensureGroup(chat),
      shareProfileWith: (chat) => engineOrFail().receipts.shareProfileWith(chat),
    },
    model,
    now,
    isVisible: () => page.isVisible(),
    putBack: (chatId, text, failure) => composer.putBack(chatId, text, failure),
    guardUnload: (busy) => (busy ? events.addEventListener("beforeunload", unloadGuard) : events.removeEventListener("beforeunload", unloadGuard)),
  });
  const limits = createPremiumLimits(() => engineOrFail().runtime.call(null, "GET", "/v1/premium"), now);
  const composer: Composer = new Composer({
    engine: {
      readDraft: (chatId) => engineOrFail().marks.readDraft(chatId),
      saveDraft: (chatId, text) => engineOrFail().marks.saveDraft(chatId, text),
      sendChange: (chat, change) => engineOrFail().sender.sendChange(chat, change),
      sendTyping: (chat) => void realtime?.sendTyping(chat.id, chat.me),
      prepare: (file, name, quality) => prepareAttachment(file, name, limits, quality),
      upload: (prepared, choices) => attachmentUpload(engineOrFail().files, prepared, choices),
    },
    outbox,
    model,
  });
  const pages = new HistoryPages({
    fetchPage: (chatId, cursor) => engineOrFail().archive.fetchArchivePage(chatId, cursor),
    shown: (chatId) => model.entries.value.get(chatId) ?? [],
    add: (chatId, entries) => model.addEntries(chatId, entries),
  });
  const screens = createChatScreens({
    engine: () => engine,
    bridge: () => platform?.bridge ?? null,
    vault: () => platform?.vault ?? null,
    model,
    now,
    events,
    selectChat: (chatId) => selectChat(chatId),
    myName: () => identity.value?.username ?? null,
    createAnonymous: async (username) => {
      const p = platform;
      const e = engineOrFail();
      if (!p || !realtime) throw new Error("messaging not started");
      const rt = realtime;
      const chat = await createAnonymousProfile(
        {
          engine: e,
          personaView: (id) => p.personaView(id),
          setUpDevice: (store, id, personaId, rule) => p.setUpDevice(store, id, personaId, rule),
          restartRealtime: () => rt.restart(),
        },
        username,
      );
      return chat;
    },
  });
  const messageSearch = new MessageSearch({
    chats: () => model.chats.value,
    entries: () => model.entries.value,
    names: () => model.names.value,
    myUserId: () => engine?.runtime.identity().userId ?? null,
    searchHistory: () => {
      const e = engine;
      return e && ((chatIds, query) => e.search.searchMessages(chatIds, query));
    },
    selectChat: (chatId) => selectChat(chatId),
    now,
  });
  const safety = createChatSafety({ engine: () => engine, vault: () => platform?.vault ?? null });
  let updates: Updates | null = null;
  const settings = createSettingsApp({
    platform: () => platform,
    engine: () => engine,
    identity,
    media: pageMedia(),
    updates: () => (updates ??= createUpdates(() => setting.platform().then((p) => p.bridge), globalThis.navigator?.userAgent ?? "")),
    events,
    loadCore: setting.loadCore,
    renamed: (username) => {
      const known = identity.peek();
      if (!known) return;
      const renamed = { ...known, username };
      storage.setItem(cachedIdentityKey, JSON.stringify(renamed));
      identity.value = renamed;
    },
    reload: () => page.reload(),
    signOut: (reason) => signOut(reason),
    now,
  });
  /** The device preferences the vault keeps, with the notification preview from the account's privacy choices. */
  const withPreview = (prefs: DevicePrefs): DevicePrefs => ({
    ...prefs,
    notifyPreview: settings.privacy.choices.peek()?.notificationPreview ?? "hidden",
  });
  const deepLinks = new DeepLinks(page.address, (link: DeepLink) => {
    if ("username" in link) void openChatWithUsername(link.username);
    else void selectChat(link.chatId);
  });

  function engineOrFail(): Messaging {
    if (!engine) throw new Error("messaging not started");
    return engine;
  }

  const listen = (type: string, listener: (event: Event) => void) => {
    events.addEventListener(type, listener);
    cleanups.push(() => events.removeEventListener(type, listener));
  };

  const knowChat = (chat: Chat) => {
    if (!model.chat(chat.id)) model.chats.value = [...model.chats.value, chat];
  };

  const stopChats = () => {
    view?.stop();
    view = null;
    prompts.value?.stop();
    prompts.value = null;
    readMarker?.cancel();
    void composer.close();
    void outbox.stop();
    pages.close();
    if (clock !== null) clearInterval(clock);
    clock = null;
    stopAutoLock?.();
    stopAutoLock = null;
    if (confirmation !== null) clearInterval(confirmation);
    confirmation = null;
  };

  // The page is replaced once, however many reasons to leave arrive (a sign-out also wipes the vault).
  const leave = (path: string) => {
    if (leaving) return;
    leaving = true;
    page.load(path);
  };

  const signOut = (reason = "user"): Promise<void> => {
    signingOut ??= (async () => {
      storage.removeItem(cachedIdentityKey);
      run?.abort();
      stopChats();
      try {
        await platform?.session.signOut(reason);
      } catch {
        // the tokens and the local data are gone even when the service did not hear of it
      }
      leave(startPath);
    })();
    return signingOut;
  };

  const resolveNames = (chats: readonly Chat[]) => {
    for (const chat of chats) {
      const peer = chat.peer?.id;
      if (!peer || !engine) continue;
      void engine.profiles.resolveProfile(peer).then(
        (profile) => model.setName(peer, profile.name),
        () => undefined,
      );
    }
  };

  const openChats = async (start: ChatsStart, signal: AbortSignal) => {
    if (view || !platform || !engine || !realtime) return;
    const p = platform;
    const e = engine;
    const rt = realtime;
    const started = await startChatsView(
      {
        engine: e,
        session: p.session,
        identity: { userId: start.identity.id, deviceId: start.deviceId },
        realtime: rt,
        personaView: (id) => p.personaView(id),
        setUpDevice: (store, id, personaId, rule) => p.setUpDevice(store, id, personaId, rule),
        isVisible: () => page.isVisible(),
        isUserPresent: () => p.bridge.isUserPresent(),
        events,
        loadPlanLimits: async () => {
          const answer = await e.runtime.call<{ values?: Record<string, unknown> }>(null, "GET", "/v1/premium");
          const values: Record<string, number> = {};
          for (const [key, value] of Object.entries(answer?.values ?? {})) if (typeof value === "number") values[key] = value;
          planLimits.value = values;
        },
        loadDevicePrefs: async () => {
          model.prefs.value = withPreview(readDevicePrefs((await p.vault.read()).prefs));
          await settings.privacy.load();
        },
      },
      {
        marked: (since, marks) => model.showMarks(since, marks),
        cached: (chats, entries, older) => {
          model.showCached(chats, entries, older);
          deepLinks.cachedShown((chatId) => model.chat(chatId) !== null);
        },
        loaded: (chats, requests, marks) => {
          model.showListed(chats, requests, marks);
          resolveNames(chats);
          deepLinks.listLoaded();
        },
        history: (chatId, entries) => model.addEntries(chatId, entries),
        failed: (message) => void (model.listError.value = message),
        typing: (chatId, userId) => model.noteTyping(chatId, userId),
        official: () => void screens.loadOfficial().catch(() => undefined),
        presence: (statuses) => void (model.presence.value = statuses),
      },
    );
    if (signal.aborted) return started.stop();
    view = started;
    model.since.value = started.since;
    hasHistoryKey.value = (await p.vault.read()).historyKey !== null;
    prompts.value = startAccountPrompts({
      platform: p,
      engine: e,
      identity: start.identity,
      loadCore: setting.loadCore,
      events,
      translate: setting.translate,
      preview: () => model.prefs.peek().notifyPreview,
      isVisible: () => page.isVisible(),
      reload: () => page.reload(),
      named: () => {
        const named = { ...start.identity, named: true };
        storage.setItem(cachedIdentityKey, JSON.stringify(named));
        identity.value = named;
      },
    });
    clock = setInterval(() => model.tick(), clockTickMs);
    stopAutoLock = startAutoLock({ vault: p.vault, events, isVisible: () => page.isVisible(), now });
    void screens.loadOfficial().catch(() => undefined);
    void screens.loadPersonas().catch(() => undefined);
  };

  const pollConfirmation = () => {
    const session = platform?.session;
    if (confirmation !== null || !session) return;
    confirmation = setInterval(() => {
      void session
        .withSession(() => unwrap(session.apiClient().get<{ sessions?: { current?: boolean; confirmed?: boolean }[] }>("/v1/sessions")))
        .then(
          (answer) => {
            if (answer?.sessions?.find((s) => s.current === true)?.confirmed === true) page.reload();
          },
          () => undefined,
        );
    }, confirmationPollMs);
  };

  const show = (shown: StartScreen, signal: AbortSignal) => {
    if (shown.kind === "chats") {
      identity.value = shown.identity;
      model.prefs.value = withPreview(shown.prefs);
      model.names.value = shown.names;
      screen.value = { kind: "chats" };
      void openChats(shown, signal).catch(() => {
        if (!signal.aborted) screen.value = { kind: "error", message: encryptionFailed, retry: "reload" };
      });
      return;
    }
    if (shown.kind !== "unconfirmed") stopChats();
    screen.value = shown;
    if (shown.kind === "unconfirmed") pollConfirmation();
  };

  const runStart = async () => {
    const p = platform;
    if (!p) return;
    run?.abort();
    const current = (run = new AbortController());
    await startSession(
      {
        storage,
        vault: p.vault,
        session: p.session,
        loadCore: setting.loadCore,
        setUpDevice: (userId) => p.setUpDevice(p.vault, userId, null, accountStock),
        events,
      },
      {
        show: (shown) => show(shown, current.signal),
        identified: (fresh) => void (identity.value = fresh),
        signOut: (reason) => void signOut(reason),
        reload: () => page.reload(),
      },
      current.signal,
    );
  };

  const onVault = (status: VaultStatus) => {
    vaultStatus.value = status;
    if (status === "unlocked") {
      // Unlocked again (the passcode was typed): the start-up goes on from where it stopped.
      if (screen.value.kind === "lock") void runStart();
      return;
    }
    // The engine drops its own decrypted copies on this change; the read models go with them.
    stopChats();
    model.forgetDecrypted();
    safety.forget();
    messageSearch.clear();
    if (status === "locked") screen.value = { kind: "lock" };
    // Erased from the lock screen (here or in another window): this device signs out.
    else if (screen.value.kind === "lock") void signOut("passcode");
    else if (!signingOut) leave(startPath);
  };

  const wireEngine = (p: Platform): { engine: Messaging; realtime: RealtimeChannel } => {
    const channel: { current: RealtimeChannel | null } = { current: null };
    const e = createMessaging({
      vault: p.vault,
      personaView: (id) => p.personaView(id),
      api: (persona) => p.identityApi(persona),
      cache: p.cache,
      steps: p.steps,
      now,
      dropTypingKeys: () => channel.current?.dropTypingKeys(),
    });
    const rt = (channel.current = p.realtime({
      refreshPrivacy: (force) => e.privacy.refreshPrivacy(force),
      typingIndicators: () => e.privacy.privacy().typingIndicators,
    }));
    readMarker = new ReadMarker({ engine: e, model, isUserPresent: () => p.bridge.isUserPresent() });
    const bus = e.runtime.bus;
    const media = pageMedia();
    const notify = notifyOnMessage({
      bridge: p.bridge,
      engine: e,
      model,
      translate: setting.translate,
      attend: (notice, shown) => media.attend(notice, shown),
    });
    cleanups.push(
      bus.on("message", (entry: HistoryEntry) => {
        model.messageArrived(entry, p.bridge.isUserPresent(), gapToEnd);
        if (!model.chat(entry.chatId)) void view?.reloadChats();
        notify(entry);
      }),
      // A send from before a stop that could not go out after all: its text goes back, like any failed send.
      bus.on("unsent", (entry: HistoryEntry) => {
        model.removeEntry(entry.chatId, entry.messageId);
        if (!entry.op && entry.text !== "") void composer.putBack(entry.chatId, entry.text, sendFailure(undefined));
      }),
      bus.on("revoked", ({ chatId, messageId }) => model.revoke(chatId, messageId)),
      bus.on("cleared", ({ chatId }) => model.clearChat(chatId)),
      bus.on(
        "read",
        ({ chatId }) =>
          void e.marks.marksOf(chatId).then(
            (marks) => model.setMarks(chatId, marks),
            () => undefined,
          ),
      ),
      bus.on("chats", () => void view?.reloadChats()),
      bus.on(
        "profile",
        ({ userId }) =>
          void e.profiles.resolveProfile(userId).then(
            (profile) => model.setName(userId, profile.name),
            () => undefined,
          ),
      ),
      p.vault.onChange(onVault),
      media.attach({
        engine: e,
        bridge: p.bridge,
        vault: p.vault,
        prefs: model.prefs,
        openChatId: () => model.selectedId.value,
        chat: (chatId) => model.chat(chatId),
        entries: (chatId) => model.entries.value.get(chatId) ?? [],
        isMine: (userId) => e.runtime.isMine(userId),
        sent: (entry) => model.addEntries(entry.chatId, [entry]),
        openChat: (chatId) => void selectChat(chatId),
        events,
      }),
      effect(() => showUnreadTotal(p.bridge, page.document, model.unreadTotal.value)),
      effect(() => {
        const preview = settings.privacy.choices.value?.notificationPreview;
        if (preview && preview !== model.prefs.peek().notifyPreview) model.prefs.value = { ...model.prefs.peek(), notifyPreview: preview };
      }),
      p.bridge.onUpdateChanged((status) => void (update.value = status)),
    );
    void p.bridge.updateStatus().then(
      (status) => void (update.value ??= status),
      () => undefined,
    );
    return { engine: e, realtime: rt };
  };

  async function selectChat(chatId: string | null): Promise<void> {
    const e = engine;
    if (!e) return;
    if (chatId === officialId) {
      leaveChat();
      model.open(officialId);
      return;
    }
    let chat = chatId === null ? null : model.chat(chatId);
    try {
      if (chatId === null) chat = await e.directory.openSelfChat();
      else chat ??= await e.directory.getChat(chatId);
    } catch {
      return;
    }
    knowChat(chat);
    leaveChat();
    model.open(chat.id);
    const opened = chat;
    if (opened.kind === "direct" && opened.peer) {
      // The header shows the peer's presence at once instead of after the next round of queries.
      void e.directory.queryPresence([opened.peer.id]).then(
        (statuses) => void (model.presence.value = { ...model.presence.value, ...statuses }),
        () => undefined,
      );
    }
    outbox.open(opened);
    void composer.open(opened);
    void pages.open(opened.id);
    if (opened.markedUnread) {
      model.updateChat({ ...opened, markedUnread: false });
      void e.directory.setChatPrefs(opened.id, { markedUnread: false }).catch(() => undefined);
    }
  }

  /** The open chat closes: its draft is saved and its group checks stop. */
  function leaveChat(): void {
    readMarker?.cancel();
    outbox.close();
    pages.close();
    void composer.close();
  }

  async function openChatWithUsername(username: string): Promise<void> {
    const e = engine;
    if (!e) return;
    const chat = await e.directory.openChatWithUsername(username).catch(() => null);
    if (!chat) return;
    knowChat(chat);
    await selectChat(chat.id);
  }

  return {
    screen,
    identity,
    vaultStatus,
    chatList: model.list,
    chatRows: model.rows,
    chatsError: model.listError,
    selectedChat: model.selected,
    thread: model.thread,
    pinnedMessages: model.pinned,
    history: pages.state,
    hasHistoryKey,
    accountPrompts: prompts,
    composer,
    screens,
    messageSearch,
    safety,
    typing: model.typing,
    unreadTotal: model.unreadTotal,
    names: model.names,
    presence: model.presence,
    prefs: model.prefs,
    planLimits,
    update,
    settings,

    async start() {
      // The device core loads while the session starts, ready (or nearly) when the device needs it.
      void setting.loadCore().catch(() => undefined);
      try {
        platform = await setting.platform();
      } catch {
        screen.value = { kind: "error", message: encryptionFailed, retry: "reload" };
        return;
      }
      ({ engine, realtime } = wireEngine(platform));
      listen("cv-signed-out", (event) => void signOut(String((event as CustomEvent<unknown>).detail ?? "ended")));
      listen("hashchange", () => deepLinks.hashChanged());
      await runStart();
    },
    retryStart() {
      screen.value = { kind: "starting" };
      void runStart();
    },
    reload: () => page.reload(),
    signOut,
    selectChat,
    openChatWithUsername,
    closeChat() {
      leaveChat();
      model.open(null);
    },
    loadOlder: () => pages.loadOlder(),
    threadShown(gap) {
      gapToEnd = gap;
      const chatId = model.selectedId.value;
      if (chatId === officialId) {
        if (gap <= nearEndPx && platform?.bridge.isUserPresent()) void screens.officialSeen();
      } else if (chatId !== null) readMarker?.threadShown(chatId, gap);
    },
    async setNotificationPreview(preview) {
      await settings.privacy.set({ notificationPreview: preview });
    },
    openLockScreen() {
      const vault = platform?.vault;
      if (!vault) throw new Error("platform not started");
      return openLockScreen({ vault, signOut, now });
    },
    stop() {
      run?.abort();
      stopChats();
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
