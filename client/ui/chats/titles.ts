// What a chat is called on the screen.
import type { ChatRow, SelectedChat } from "../../app";
import { brand } from "../../app";
import { t } from "../i18n";

/** The peer's profile name, else their username; "Saved Messages" for the self chat, the product for the channel. */
export function chatTitle(chat: Pick<SelectedChat, "kind" | "name" | "username">): string {
  if (chat.kind === "self") return t("Saved Messages");
  if (chat.kind === "official") return brand.name;
  return chat.name || chat.username || t("Someone");
}

export function rowTitle(row: ChatRow): string {
  if (row.kind === "requests") return t("Message requests");
  return chatTitle({ kind: row.kind, name: row.name, username: row.username });
}
