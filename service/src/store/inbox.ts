import type { Db } from "./database.ts";

export type InboxKind = "welcome" | "commit" | "app" | "revoke" | "clear";

export interface InboxEntry {
  kind: InboxKind;
  chatId: string;
  messageId?: string;
  payload?: Buffer;
  quiet?: boolean;
}

/** An inbox item as clients read it. */
export interface InboxItem {
  seq: number;
  device: string;
  kind: InboxKind;
  chatId: string;
  messageId?: string;
  payload?: string;
  quiet?: true;
}

interface InboxRow {
  device_id: string;
  seq: number;
  kind: InboxKind;
  chat_id: string;
  message_id: string | null;
  payload: Buffer | null;
  quiet: number;
}

function toItem(row: InboxRow): InboxItem {
  const item: InboxItem = { seq: row.seq, device: row.device_id, kind: row.kind, chatId: row.chat_id };
  if (row.message_id !== null) item.messageId = row.message_id;
  if (row.payload !== null) item.payload = row.payload.toString("base64url");
  if (row.quiet === 1) item.quiet = true;
  return item;
}

/** Per-device queues with gap-free, increasing sequence numbers. */
export class Inbox {
  constructor(private readonly db: Db) {}

  /** Appends one item; call inside the transaction that makes the change it reports. */
  append(deviceId: string, entry: InboxEntry, now = Date.now()): InboxItem {
    const row = this.db.prepare("UPDATE devices SET next_seq = next_seq + 1 WHERE id = ? RETURNING next_seq - 1 AS seq").get(deviceId) as { seq: number } | undefined;
    if (!row) throw new Error(`no device ${deviceId}`);
    this.db
      .prepare("INSERT INTO inbox (device_id, seq, kind, chat_id, message_id, payload, quiet, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .run(deviceId, row.seq, entry.kind, entry.chatId, entry.messageId ?? null, entry.payload ?? null, entry.quiet ? 1 : 0, now);
    return toItem({
      device_id: deviceId,
      seq: row.seq,
      kind: entry.kind,
      chat_id: entry.chatId,
      message_id: entry.messageId ?? null,
      payload: entry.payload ?? null,
      quiet: entry.quiet ? 1 : 0,
    });
  }

  read(deviceId: string, after: number, limit: number): InboxItem[] {
    const rows = this.db
      .prepare("SELECT device_id, seq, kind, chat_id, message_id, payload, quiet FROM inbox WHERE device_id = ? AND seq > ? ORDER BY seq LIMIT ?")
      .all(deviceId, after, limit) as InboxRow[];
    return rows.map(toItem);
  }

  /** The highest sequence number ever handed out for a device (0 before the first item). */
  lastSeq(deviceId: string): number {
    const row = this.db.prepare("SELECT next_seq - 1 AS seq FROM devices WHERE id = ?").get(deviceId) as { seq: number } | undefined;
    return row?.seq ?? 0;
  }

  /** Drops everything up to and including `upTo`; acknowledged items are never served again. */
  acknowledge(deviceId: string, upTo: number): number {
    return this.db.prepare("DELETE FROM inbox WHERE device_id = ? AND seq <= ?").run(deviceId, upTo).changes;
  }
}
