// The application layer: the one module the screens import. Commands go in, read models
// (signals) come out; below it sit the engine, files, account and the platform.
import type { ChatsApp } from "./chats-app";

export { brand } from "../platform/brand";
export { startPage } from "./start-page";
export type { StartPage } from "./start-page";
export type { ChatsApp, Screen } from "./chats-app";
export type { ChatRow, SelectedChat, ThreadEntry } from "./chats-model";
export type { DevicePrefs, NotificationPreview } from "./device-prefs";
export type { CachedIdentity } from "./start-session";
export type { UpdateStatus } from "../platform/host/bridge";

/**
 * The chats page's application layer. Loaded on demand, so that the other pages never carry the
 * engine; `translate` is the screens' own, for the texts that leave the page (notifications).
 */
export async function openChatsApp(translate: (text: string) => string): Promise<ChatsApp> {
  const { chatsApp } = await import("./chats-page");
  return chatsApp(translate);
}
