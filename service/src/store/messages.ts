import type { Db } from "./database.ts";

export interface NewMessage {
  chatId: string;
  messageId: string;
  senderId: string;
  senderDevice: string;
  deleteTokenHash: Buffer;
  quiet: boolean;
  expiresAt: number | null;
}

/** What the service keeps of a sent message: who sent it, its delete token's hash and its expiry. */
export class Messages {
  constructor(private readonly db: Db) {}

  exists(chatId: string, messageId: string): boolean {
    return this.db.prepare("SELECT 1 FROM messages WHERE chat_id = ? AND message_id = ?").get(chatId, messageId) !== undefined;
  }

  insert(m: NewMessage, now: number): void {
    this.db
      .prepare("INSERT INTO messages (chat_id, message_id, sender_id, sender_device, delete_token_hash, quiet, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .run(m.chatId, m.messageId, m.senderId, m.senderDevice, m.deleteTokenHash, m.quiet ? 1 : 0, now, m.expiresAt);
  }

  deleteTokenHash(chatId: string, messageId: string): Buffer | undefined {
    const row = this.db.prepare("SELECT delete_token_hash FROM messages WHERE chat_id = ? AND message_id = ?").get(chatId, messageId) as { delete_token_hash: Buffer } | undefined;
    return row?.delete_token_hash;
  }

  /** Messages whose lifetime has run out, at most `limit`. */
  due(now: number, limit: number): { chat_id: string; message_id: string }[] {
    return this.db.prepare("SELECT chat_id, message_id FROM messages WHERE expires_at IS NOT NULL AND expires_at <= ? LIMIT ?").all(now, limit) as {
      chat_id: string;
      message_id: string;
    }[];
  }

  /**
   * Forgets one message for everyone: its record, its archived copies and its files.
   * Inbox copies stay: receivers must still step their group's ratchet past it, and a
   * "revoke" item (or the expiry each client applies itself) hides its content.
   * Call inside a transaction.
   */
  erase(chatId: string, messageId: string): void {
    this.db.prepare("DELETE FROM files WHERE chat_id = ? AND message_id = ?").run(chatId, messageId);
    this.db.prepare("DELETE FROM archive WHERE chat_id = ? AND message_id = ?").run(chatId, messageId);
    this.db.prepare("DELETE FROM messages WHERE chat_id = ? AND message_id = ?").run(chatId, messageId);
  }

  eraseChat(chatId: string): void {
    const rows = this.db.prepare("SELECT message_id FROM messages WHERE chat_id = ?").all(chatId) as { message_id: string }[];
    for (const r of rows) this.erase(chatId, r.message_id);
  }
}
