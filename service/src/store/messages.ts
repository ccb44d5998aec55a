import type { Db } from "./database.ts";
import type { Inbox } from "./inbox.ts";

/**
 * Forgets one message for everyone: its record, undelivered copies, archived copies and files.
 * Call inside a transaction.
 */
export function eraseMessage(db: Db, inbox: Inbox, chatId: string, messageId: string): void {
  db.prepare("DELETE FROM files WHERE chat_id = ? AND message_id = ?").run(chatId, messageId);
  db.prepare("DELETE FROM archive WHERE chat_id = ? AND message_id = ?").run(chatId, messageId);
  inbox.dropMessage(chatId, messageId);
  db.prepare("DELETE FROM messages WHERE chat_id = ? AND message_id = ?").run(chatId, messageId);
}

export function eraseChatMessages(db: Db, inbox: Inbox, chatId: string): void {
  const rows = db.prepare("SELECT message_id FROM messages WHERE chat_id = ?").all(chatId) as { message_id: string }[];
  for (const r of rows) eraseMessage(db, inbox, chatId, r.message_id);
}
