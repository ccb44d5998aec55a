// What the development service itself holds after a campaign, read from its SQLite file: the
// messages it accepted, the chat's epoch and member devices, every account's archive and what is
// still waiting in each device's inbox. The campaigns compare every device against this.
import Database from "better-sqlite3";
import { join } from "node:path";
import { openEntry } from "../../../client/messaging/history/seal.ts";
import type { HistoryEntry } from "../../../client/messaging/types.ts";

export interface Accepted {
  messageId: string;
  senderDevice: string;
}

export class ServiceRecord {
  private readonly db: Database.Database;

  constructor(dataDir: string) {
    this.db = new Database(join(dataDir, "service.sqlite"), { readonly: true, fileMustExist: true });
  }

  /** Messages (not receipts, changes or profile keys, which go quietly) in the order the service took them. */
  accepted(chatId: string): Accepted[] {
    return this.db
      .prepare("SELECT message_id AS messageId, sender_device AS senderDevice FROM messages WHERE chat_id = ? AND quiet = 0 ORDER BY rowid")
      .all(chatId) as Accepted[];
  }

  chat(chatId: string): { epoch: number; devices: string[] } {
    const { epoch } = this.db.prepare("SELECT epoch FROM chats WHERE id = ?").get(chatId) as { epoch: number };
    const devices = (
      this.db.prepare("SELECT device_id AS id FROM chat_devices WHERE chat_id = ? ORDER BY device_id").all(chatId) as { id: string }[]
    ).map((d) => d.id);
    return { epoch, devices };
  }

  /** The device that a sign-in (session) registered. */
  deviceOf(sessionId: string): string | undefined {
    return (this.db.prepare("SELECT id FROM devices WHERE session_id = ?").get(sessionId) as { id: string } | undefined)?.id;
  }

  /** Items still in the device's inbox (not yet acknowledged). */
  backlog(deviceId: string): number {
    return (this.db.prepare("SELECT count(*) AS n FROM inbox WHERE device_id = ?").get(deviceId) as { n: number }).n;
  }

  /** The account's archive of the chat in upload order, each blob opened with the history key. */
  async archive(ownerId: string, chatId: string, historyKey: Uint8Array): Promise<HistoryEntry[]> {
    const rows = this.db
      .prepare("SELECT message_id AS messageId, blob FROM archive WHERE owner_id = ? AND chat_id = ? ORDER BY id")
      .all(ownerId, chatId) as { messageId: string; blob: Buffer }[];
    return Promise.all(rows.map((r) => openEntry(historyKey, chatId, r.messageId, new Uint8Array(r.blob))));
  }

  close(): void {
    this.db.close();
  }
}
