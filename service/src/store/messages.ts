import type { Db } from "./database.ts";

/**
 * Forgets one message for everyone: its record, its archived copies and its files.
 * Inbox copies stay: receivers must still step their group's ratchet past it, and a
 * "revoke" item (or the expiry each client applies itself) hides its content.
 * Call inside a transaction.
 */
export function eraseMessage(db: Db, chatId: string, messageId: string): void {
  db.prepare("DELETE FROM files WHERE chat_id = ? AND message_id = ?").run(chatId, messageId);
  db.prepare("DELETE FROM archive WHERE chat_id = ? AND message_id = ?").run(chatId, messageId);
  db.prepare("DELETE FROM messages WHERE chat_id = ? AND message_id = ?").run(chatId, messageId);
}

export function eraseChatMessages(db: Db, chatId: string): void {
  const rows = db.prepare("SELECT message_id FROM messages WHERE chat_id = ?").all(chatId) as { message_id: string }[];
  for (const r of rows) eraseMessage(db, chatId, r.message_id);
}
