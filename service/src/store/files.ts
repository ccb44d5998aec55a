import type { Db } from "./database.ts";

export interface FileRow {
  id: string;
  chat_id: string;
  owner_id: string;
  size: number;
  chunk_count: number;
  complete: number;
}

export interface NewFile {
  id: string;
  chatId: string;
  ownerId: string;
  size: number;
  chunkSize: number;
  chunkCount: number;
}

/** Encrypted uploads, stored in chunks, and the message each one went out with. */
export class Files {
  constructor(private readonly db: Db) {}

  /** Files of an account and of its anonymous profiles. */
  usage(accountId: string): { files: number; bytes: number } {
    return this.db
      .prepare("SELECT COUNT(*) AS files, COALESCE(SUM(f.size), 0) AS bytes FROM files f JOIN users u ON u.id = f.owner_id WHERE COALESCE(u.owner_id, u.id) = ?")
      .get(accountId) as { files: number; bytes: number };
  }

  get(fileId: string): FileRow | undefined {
    return this.db.prepare("SELECT id, chat_id, owner_id, size, chunk_count, complete FROM files WHERE id = ?").get(fileId) as FileRow | undefined;
  }

  /** Starts an upload whose chunks come one by one. */
  start(f: NewFile, now: number): void {
    this.db
      .prepare("INSERT INTO files (id, chat_id, owner_id, size, chunk_size, chunk_count, complete, created_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?)")
      .run(f.id, f.chatId, f.ownerId, f.size, f.chunkSize, f.chunkCount, now);
  }

  /** Stores a finished one-chunk file. */
  putWhole(f: NewFile, data: Buffer, now: number): void {
    this.db
      .prepare("INSERT INTO files (id, chat_id, owner_id, size, chunk_size, chunk_count, complete, created_at) VALUES (?, ?, ?, ?, ?, 1, 1, ?)")
      .run(f.id, f.chatId, f.ownerId, f.size, f.chunkSize, now);
    this.putChunk(f.id, 0, data);
  }

  putChunk(fileId: string, index: number, data: Buffer): void {
    this.db.prepare("INSERT INTO file_chunks (file_id, idx, data) VALUES (?, ?, ?) ON CONFLICT (file_id, idx) DO UPDATE SET data = excluded.data").run(fileId, index, data);
  }

  storedChunks(fileId: string): number {
    return (this.db.prepare("SELECT COUNT(*) AS n FROM file_chunks WHERE file_id = ?").get(fileId) as { n: number }).n;
  }

  complete(fileId: string): void {
    this.db.prepare("UPDATE files SET complete = 1 WHERE id = ?").run(fileId);
  }

  /** A chunk of a finished file, for a member of the file's chat only. */
  chunkFor(memberId: string, fileId: string, index: number): Buffer | undefined {
    const row = this.db
      .prepare(
        `SELECT c.data FROM files f JOIN chat_members m ON m.chat_id = f.chat_id AND m.user_id = ? JOIN file_chunks c ON c.file_id = f.id AND c.idx = ?
         WHERE f.id = ? AND f.complete = 1`,
      )
      .get(memberId, index, fileId) as { data: Buffer } | undefined;
    return row?.data;
  }

  /** Ties a finished upload of `ownerId` for the chat to a message; false if it is not one or is taken. */
  attach(fileId: string, chatId: string, ownerId: string, messageId: string): boolean {
    return (
      this.db
        .prepare("UPDATE files SET message_id = ? WHERE id = ? AND chat_id = ? AND owner_id = ? AND complete = 1 AND message_id IS NULL")
        .run(messageId, fileId, chatId, ownerId).changes === 1
    );
  }

  /** Deletes every file of an account and of its anonymous profiles. */
  deleteAllOf(accountId: string): void {
    this.db.prepare("DELETE FROM files WHERE owner_id IN (SELECT id FROM users WHERE id = ? OR owner_id = ?)").run(accountId, accountId);
  }

  /** Drops uploads made before `before` that no message took. */
  dropStray(before: number): void {
    this.db.prepare("DELETE FROM files WHERE message_id IS NULL AND created_at <= ?").run(before);
  }
}
