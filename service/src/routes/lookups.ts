import type { App } from "../app.ts";
import type { ChatRecord, ChatRow } from "../store/chats.ts";
import type { PublicUser } from "../store/users.ts";
import { notFound } from "../http/errors.ts";

/** The chat, for one of its members; anyone else gets "not found", so outsiders learn nothing. */
export function memberChat(app: App, chatId: string, userId: string): ChatRow {
  const chat = app.chats.forMember(chatId, userId);
  if (!chat) throw notFound("chat_not_found", "No such chat.");
  return chat;
}

export function chatRecord(app: App, chatId: string, viewerId: string): ChatRecord {
  const record = app.chats.record(chatId, viewerId);
  if (!record) throw notFound("chat_not_found", "No such chat.");
  return record;
}

export function publicUser(app: App, userId: string): PublicUser {
  const user = app.users.public(userId);
  if (!user) throw notFound("user_not_found", "No such user.");
  return user;
}
