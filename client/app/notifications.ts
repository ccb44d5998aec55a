// New-message notifications: which incoming messages get one, and what it shows by the user's
// preview setting; the host shows it only while the window is in the background.
import type { HostBridge } from "../platform/host/bridge";
import type { NotificationPreview } from "../platform/host/notices";
import { notifyNewMessage } from "../platform/host/notices";
import type { Messaging } from "../messaging/engine";
import { notificationFor } from "../messaging/notify";
import type { Chat, HistoryEntry } from "../messaging/types";
import type { Translate } from "../platform/text";
import type { ChatsModel } from "./chats-model";

export interface NotifierSetting {
  bridge: HostBridge;
  engine: Pick<Messaging, "runtime" | "directory" | "profiles">;
  model: ChatsModel;
  translate: Translate;
  /** After each notice: whether the system showed it (the sound, and else the in-app banner, follow). */
  attend?: (notice: { chatId: string; title: string; body: string; preview: NotificationPreview }, shown: boolean) => void;
}

/** Answers the listener for the engine's "message" event. */
export function notifyOnMessage(setting: NotifierSetting): (entry: HistoryEntry) => void {
  const { bridge, engine, model } = setting;

  const chatOf = async (chatId: string): Promise<Chat | null> => model.chat(chatId) ?? (await engine.directory.getChat(chatId).catch(() => null));
  const senderName = async (userId: string): Promise<string | null> => {
    const known = model.names.value.get(userId);
    if (known) return known;
    const profile = await engine.profiles.resolveProfile(userId).catch(() => null);
    return profile?.name || null;
  };

  const notify = async (entry: HistoryEntry) => {
    if (engine.runtime.isMine(entry.from) || entry.silent) return;
    const chat = await chatOf(entry.chatId);
    if (!chat) return;
    const prefs = model.prefs.value;
    const notice = notificationFor(entry, {
      translate: setting.translate,
      fromMe: false,
      muted: engine.runtime.isMuted(chat),
      pendingRequest: model.hasIncomingRequest(chat, entry.from),
      openAndFocused: model.selectedId.value === chat.id && !bridge.isInBackground(),
      reactionNotifications: prefs.reactions,
      target: entry.op ? model.entry(chat.id, entry.op.target) : undefined,
      myUserId: chat.me,
      senderName: await senderName(entry.from),
      peerUsername: chat.peer?.username || null,
    });
    if (!notice) return;
    const shown = await notifyNewMessage(bridge, { chatTitle: notice.title, text: notice.body, preview: prefs.notifyPreview }, setting.translate);
    setting.attend?.({ chatId: chat.id, title: notice.title, body: notice.body, preview: prefs.notifyPreview }, shown);
  };

  return (entry) => void notify(entry).catch(() => undefined);
}
