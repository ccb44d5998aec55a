import type { Db } from "./database.ts";

export interface ArchiveEntry {
  chatId: string;
  messageId: string;
  blob: Buffer;
}

/** Each identity's sealed copies of its messages, per chat, paged newest first by row id. */
export class Archive {
  constructor(private readonly db: Db) {}

  /** Stores entries; an entry for the same message replaces the earlier one. */
  put(ownerId: string, entries: ArchiveEntry[]): void {
    const put = this.db.prepare(
      "INSERT INTO archive (owner_id, chat_id, message_id, blob) VALUES (?, ?, ?, ?) ON CONFLICT (owner_id, chat_id, message_id) DO UPDATE SET blob = excluded.blob",
    );
    for (const e of entries) put.run(ownerId, e.chatId, e.messageId, e.blob);
  }

  /** Up to `limit` entries older than the cursor `before`, newest first, with their cursors. */
  page(ownerId: string, chatId: string, before: number, limit: number): { id: number; message_id: string; blob: Buffer }[] {
    return this.db
      .prepare("SELECT id, message_id, blob FROM archive WHERE owner_id = ? AND chat_id = ? AND id < ? ORDER BY id DESC LIMIT ?")
      .all(ownerId, chatId, before, limit) as { id: number; message_id: string; blob: Buffer }[];
  }

  remove(ownerId: string, chatId: string, messageIds: string[]): void {
    const del = this.db.prepare("DELETE FROM archive WHERE owner_id = ? AND chat_id = ? AND message_id = ?");
    for (const id of messageIds) del.run(ownerId, chatId, id);
  }

  /** Drops a chat's archived copies: one identity's, or everyone's. */
  clearChat(chatId: string, ownerId?: string): void {
    if (ownerId) this.db.prepare("DELETE FROM archive WHERE chat_id = ? AND owner_id = ?").run(chatId, ownerId);
    else this.db.prepare("DELETE FROM archive WHERE chat_id = ?").run(chatId);
  }
}
