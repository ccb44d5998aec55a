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
import type { VaultStatus } from "../platform/store/vault";
import { createMessaging } from "../messaging/engine";
import type { Messaging } from "../messaging/engine";
import { NotInChatYet, SendRefused, UnknownDevice } from "../messaging/errors";
import { newUuid } from "../messaging/ids";
import type { Chat, HistoryEntry } from "../messaging/types";
import { NotAllowed } from "../files/errors";
import type { ChatRow, SelectedChat, ThreadEntry } from "./chats-model";
import { ChatsModel } from "./chats-model";
import type { Address, DeepLink } from "./deep-link";
import { DeepLinks } from "./deep-link";
import type { DevicePrefs, NotificationPreview } from "./device-prefs";
import { readDevicePrefs } from "./device-prefs";
import { notifyOnMessage } from "./notifications";
import { pageMedia } from "./media";
import { ReadMarker } from "./read-marker";
import type { ChatsView } from "./start-chats";
import { startChatsView } from "./start-chats";
import type { CachedIdentity, ChatsStart, StartScreen } from "./start-session";
import { cachedIdentityKey, startSession } from "./start-session";
import { encryptionFailed, notSent } from "./texts";

/** What the chats page shows. */
export type Screen = { kind: "starting" } | { kind: "chats" } | Exclude<StartScreen, { kind: "chats" }>;

export const startPath = "/";
const confirmationPollMs = 2_500;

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
  translate: (text: string) => string;
  now?: () => number;
}

/** The one surface the chats screens use: read models out, commands in. */
export interface ChatsApp {
  readonly screen: ReadonlySignal<Screen>;
  readonly identity: ReadonlySignal<CachedIdentity | null>;
  readonly vaultStatus: ReadonlySignal<VaultStatus>;
  readonly chatRows: ReadonlySignal<readonly ChatRow[]>;
  /** "Could not load your chats." until a later listing gets through. */
  readonly chatsError: ReadonlySignal<string | null>;
  readonly selectedChat: ReadonlySignal<SelectedChat | null>;
  readonly thread: ReadonlySignal<readonly ThreadEntry[]>;
  /** Chat id → user id of the typing indicator showing for it. */
  readonly typing: ReadonlySignal<ReadonlyMap<string, string>>;
  readonly unreadTotal: ReadonlySignal<number>;
  readonly names: ReadonlySignal<ReadonlyMap<string, string>>;
  readonly presence: ReadonlySignal<Readonly<Record<string, string>>>;
  readonly prefs: ReadonlySignal<DevicePrefs>;
  /** The account's numeric limits by key (max_file_bytes…), once loaded. */
  readonly planLimits: ReadonlySignal<Readonly<Record<string, number>> | null>;
  readonly update: ReadonlySignal<UpdateStatus | null>;
  /** Why the last message was not sent; cleared by the next send or another chat. */
  readonly sendError: ReadonlySignal<string | null>;

  start(): Promise<void>;
  reload(): void;
  signOut(reason?: string): Promise<void>;
  /** Opens a chat of the list; null opens Saved Messages (made on first use). */
  selectChat(chatId: string | null): Promise<void>;
  openChatWithUsername(username: string): Promise<void>;
  closeChat(): void;
  /** Sends a text to the open chat; false when it was not sent (the composer keeps it). */
  sendText(text: string): Promise<boolean>;
  /** The thread was drawn or scrolled: its end is `gapToEnd` px below the visible part. */
  threadShown(gapToEnd: number): void;
  /** The user typed in the open chat's composer. */
  composerInput(): void;
  setNotificationPreview(preview: NotificationPreview): Promise<void>;
  stop(): void;
}

function sendFailureText(failure: unknown): string {
  if (failure instanceof NotInChatYet || failure instanceof UnknownDevice || failure instanceof SendRefused || failure instanceof NotAllowed)
    return failure.message;
  return notSent;
}

export function createChatsApp(setting: ChatsAppSetting): ChatsApp {
  const { storage, page, events } = setting;
  const now = setting.now ?? Date.now;
  const screen = signal<Screen>({ kind: "starting" });
  const identity = signal<CachedIdentity | null>(null);
  const vaultStatus = signal<VaultStatus>("missing");
  const planLimits = signal<Readonly<Record<string, number>> | null>(null);
  const update = signal<UpdateStatus | null>(null);
  const sendError = signal<string | null>(null);

  let platform: Platform | null = null;
  let engine: Messaging | null = null;
  let realtime: RealtimeChannel | null = null;
  let view: ChatsView | null = null;
  let run: AbortController | null = null;
  let signingOut: Promise<void> | null = null;
  let leaving = false;
  let confirmation: ReturnType<typeof setInterval> | null = null;
  const cleanups: (() => void)[] = [];

  const model = new ChatsModel({
    isMine: (userId) => engine?.runtime.isMine(userId) ?? false,
    isMuted: (chat) => engine?.runtime.isMuted(chat) ?? false,
    now,
  });
  let readMarker: ReadMarker | null = null;
  const deepLinks = new DeepLinks(page.address, (link: DeepLink) => {
    if ("username" in link) void openChatWithUsername(link.username);
    // The official channel has no screen yet: its link is taken and opens nothing.
    else if (link.chatId !== "official") void selectChat(link.chatId);
  });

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
    readMarker?.cancel();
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
          model.prefs.value = readDevicePrefs((await p.vault.read()).prefs);
        },
      },
      {
        cached: (chats, entries) => model.showCached(chats, entries),
        loaded: (chats, requests, marks) => {
          model.showListed(chats, requests, marks);
          resolveNames(chats);
          deepLinks.listLoaded();
        },
        history: (chatId, entries) => model.addEntries(chatId, entries),
        failed: (message) => void (model.listError.value = message),
        typing: (chatId, userId) => model.noteTyping(chatId, userId),
        official: () => undefined,
        presence: (statuses) => void (model.presence.value = statuses),
      },
    );
    if (signal.aborted) return started.stop();
    view = started;
    model.since.value = started.since;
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
      model.prefs.value = shown.prefs;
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
    if (status === "locked") screen.value = { kind: "lock" };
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
        model.addEntries(entry.chatId, [entry]);
        if (!model.chat(entry.chatId)) void view?.reloadChats();
        notify(entry);
      }),
      bus.on("revoked", ({ chatId, messageId }) => model.removeEntry(chatId, messageId)),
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
    let chat = chatId === null ? null : model.chat(chatId);
    try {
      if (chatId === null) chat = await e.directory.openSelfChat();
      else chat ??= await e.directory.getChat(chatId);
    } catch {
      return;
    }
    knowChat(chat);
    readMarker?.cancel();
    sendError.value = null;
    model.selectedId.value = chat.id;
    const opened = chat;
    if (opened.markedUnread) void e.directory.setChatPrefs(opened.id, { markedUnread: false }).catch(() => undefined);
    // Brings the chat's group in line and hands the peer the profile keys they may have.
    e.runtime.background(async () => {
      await e.groups.ensureGroup(opened);
      if (opened.kind === "direct" && opened.as === null) await e.receipts.shareProfileWith(opened);
    });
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
    chatRows: model.rows,
    chatsError: model.listError,
    selectedChat: model.selected,
    thread: model.thread,
    typing: model.typing,
    unreadTotal: model.unreadTotal,
    names: model.names,
    presence: model.presence,
    prefs: model.prefs,
    planLimits,
    update,
    sendError,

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
    reload: () => page.reload(),
    signOut,
    selectChat,
    openChatWithUsername,
    closeChat() {
      readMarker?.cancel();
      model.selectedId.value = null;
    },
    async sendText(text) {
      const e = engine;
      const chat = model.chat(model.selectedId.value);
      if (!e || !chat) return false;
      const messageId = newUuid();
      sendError.value = null;
      model.addEntries(chat.id, [{ messageId, chatId: chat.id, from: chat.me, at: now(), text: text.trim(), pending: true }]);
      try {
        const sent = await e.sender.sendText(chat, text, [], undefined, { messageId });
        model.addEntries(chat.id, [sent]);
        if (chat.kind === "direct" && chat.as === null) e.runtime.background(() => e.receipts.shareProfileWith(chat));
        return true;
      } catch (failure) {
        model.removeEntry(chat.id, messageId);
        sendError.value = sendFailureText(failure);
        return false;
      }
    },
    threadShown(gapToEnd) {
      const chatId = model.selectedId.value;
      if (chatId !== null) readMarker?.threadShown(chatId, gapToEnd);
    },
    composerInput() {
      const chat = model.chat(model.selectedId.value);
      if (chat) void realtime?.sendTyping(chat.id, chat.me);
    },
    async setNotificationPreview(preview) {
      const p = platform;
      if (!p) return;
      await p.vault.update((record) => ({ record: { ...record, prefs: { ...record.prefs, notifyPreview: preview } }, result: undefined }));
      model.prefs.value = { ...model.prefs.value, notifyPreview: preview };
    },
    stop() {
      run?.abort();
      stopChats();
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
