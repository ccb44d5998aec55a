import type { Db } from "./database.ts";
import type { Users, PublicUser } from "./users.ts";
import { newId } from "../security/tokens.ts";

export interface ChatRow {
  id: string;
  kind: "direct" | "self";
  epoch: number;
  auto_delete_seconds: number;
  group_info: Buffer | null;
  group_info_epoch: number | null;
}

interface MemberRow {
  user_id: string;
  pinned: number;
  archived: number;
  marked_unread: number;
  hidden: number;
  muted_until: string | null;
}

/** A member's own view settings; `mutedUntil` is ISO-8601 text or null. */
export interface MemberPrefs {
  pinned?: boolean;
  archived?: boolean;
  markedUnread?: boolean;
  hidden?: boolean;
  mutedUntil?: string | null;
}

export interface ChatDevice {
  deviceId: string;
  userId: string;
}

export interface ChatRecord {
  id: string;
  kind: "direct" | "self";
  members: PublicUser[];
  epoch: number;
  autoDeleteSeconds: number;
  pinned: boolean;
  archived: boolean;
  markedUnread: boolean;
  hidden: boolean;
  mutedUntil: string | null;
  devices: ChatDevice[];
  joinInfo: boolean;
}

export class Chats {
  constructor(
    private readonly db: Db,
    private readonly users: Users,
  ) {}

  /** The chat, if `userId` is one of its members. */
  forMember(chatId: string, userId: string): ChatRow | undefined {
    return this.db
      .prepare(
        `SELECT c.id, c.kind, c.epoch, c.auto_delete_seconds, c.group_info, c.group_info_epoch
         FROM chats c JOIN chat_members m ON m.chat_id = c.id WHERE c.id = ? AND m.user_id = ?`,
      )
      .get(chatId, userId) as ChatRow | undefined;
  }

  memberIds(chatId: string): string[] {
    return (this.db.prepare("SELECT user_id FROM chat_members WHERE chat_id = ? ORDER BY position").all(chatId) as { user_id: string }[]).map((r) => r.user_id);
  }

  devices(chatId: string): ChatDevice[] {
    const rows = this.db
      .prepare("SELECT d.id, d.user_id FROM chat_devices cd JOIN devices d ON d.id = cd.device_id WHERE cd.chat_id = ? ORDER BY d.created_at, d.id")
      .all(chatId) as { id: string; user_id: string }[];
    return rows.map((r) => ({ deviceId: r.id, userId: r.user_id }));
  }

  hasDevice(chatId: string, deviceId: string): boolean {
    return this.db.prepare("SELECT 1 FROM chat_devices WHERE chat_id = ? AND device_id = ?").get(chatId, deviceId) !== undefined;
  }

  addDevice(chatId: string, deviceId: string): void {
    this.db.prepare("INSERT OR IGNORE INTO chat_devices (chat_id, device_id) VALUES (?, ?)").run(chatId, deviceId);
  }

  /** Moves the group on by one epoch; stored join information belongs to the old epoch. */
  advanceEpoch(chatId: string): void {
    this.db.prepare("UPDATE chats SET epoch = epoch + 1, group_info = NULL, group_info_epoch = NULL WHERE id = ?").run(chatId);
  }

  /** The chat ids of a user, hidden ones left out. */
  listFor(userId: string): string[] {
    return (this.db.prepare("SELECT chat_id FROM chat_members WHERE user_id = ? AND hidden = 0 ORDER BY rowid").all(userId) as { chat_id: string }[]).map((r) => r.chat_id);
  }

  /** The chat as `viewerId` sees it, if they are one of its members. */
  record(chatId: string, viewerId: string): ChatRecord | undefined {
    const chat = this.forMember(chatId, viewerId);
    if (!chat) return undefined;
    const me = this.db
      .prepare("SELECT user_id, pinned, archived, marked_unread, hidden, muted_until FROM chat_members WHERE chat_id = ? AND user_id = ?")
      .get(chatId, viewerId) as MemberRow;
    return {
      id: chat.id,
      kind: chat.kind,
      members: this.memberIds(chatId).flatMap((id) => this.users.public(id) ?? []),
      epoch: chat.epoch,
      autoDeleteSeconds: chat.auto_delete_seconds,
      pinned: me.pinned === 1,
      archived: me.archived === 1,
      markedUnread: me.marked_unread === 1,
      hidden: me.hidden === 1,
      mutedUntil: me.muted_until,
      devices: this.devices(chatId),
      joinInfo: chat.group_info !== null && chat.group_info_epoch === chat.epoch,
    };
  }

  /** The direct chat of two people, if there is one. */
  directOf(a: string, b: string): string | undefined {
    return (this.db.prepare("SELECT id FROM chats WHERE pair_key = ?").get([a, b].sort().join("|")) as { id: string } | undefined)?.id;
  }

  /** The one direct chat of two people, made on first use with the opener's device as its only member device. */
  openDirect(opener: string, other: string, openerDevice: string | null, now = Date.now()): string {
    const existing = this.directOf(opener, other);
    if (existing) {
      this.db.prepare("UPDATE chat_members SET hidden = 0 WHERE chat_id = ? AND user_id = ?").run(existing, opener);
      return existing;
    }
    const pairKey = [opener, other].sort().join("|");
    const id = newId();
    this.db.prepare("INSERT INTO chats (id, kind, pair_key, created_at) VALUES (?, 'direct', ?, ?)").run(id, pairKey, now);
    const member = this.db.prepare("INSERT INTO chat_members (chat_id, user_id, position) VALUES (?, ?, ?)");
    member.run(id, opener, 0);
    member.run(id, other, 1);
    if (openerDevice) this.addDevice(id, openerDevice);
    return id;
  }

  openSelf(userId: string, device: string | null, now = Date.now()): string {
    const pairKey = `self|${userId}`;
    const existing = this.db.prepare("SELECT id FROM chats WHERE pair_key = ?").get(pairKey) as { id: string } | undefined;
    if (existing) {
      this.db.prepare("UPDATE chat_members SET hidden = 0 WHERE chat_id = ? AND user_id = ?").run(existing.id, userId);
      return existing.id;
    }
    const id = newId();
    this.db.prepare("INSERT INTO chats (id, kind, pair_key, created_at) VALUES (?, 'self', ?, ?)").run(id, pairKey, now);
    this.db.prepare("INSERT INTO chat_members (chat_id, user_id, position) VALUES (?, ?, 0)").run(id, userId);
    if (device) this.addDevice(id, device);
    return id;
  }

  /** Sessions with a device in the chat's group. */
  deviceSessions(chatId: string): string[] {
    const rows = this.db
      .prepare("SELECT DISTINCT d.session_id FROM chat_devices cd JOIN devices d ON d.id = cd.device_id WHERE cd.chat_id = ?")
      .all(chatId) as { session_id: string }[];
    return rows.map((r) => r.session_id);
  }

  /** Sets a member's own preferences; absent ones stay as they are. */
  setPrefs(chatId: string, userId: string, prefs: MemberPrefs): void {
    const columns: [string, unknown][] = [];
    if (prefs.pinned !== undefined) columns.push(["pinned", prefs.pinned ? 1 : 0]);
    if (prefs.archived !== undefined) columns.push(["archived", prefs.archived ? 1 : 0]);
    if (prefs.markedUnread !== undefined) columns.push(["marked_unread", prefs.markedUnread ? 1 : 0]);
    if (prefs.hidden !== undefined) columns.push(["hidden", prefs.hidden ? 1 : 0]);
    if (prefs.mutedUntil !== undefined) columns.push(["muted_until", prefs.mutedUntil]);
    if (columns.length === 0) return;
    // column names come from the fixed list above, values are bound
    const set = columns.map(([c]) => `${c} = ?`).join(", ");
    this.db.prepare(`UPDATE chat_members SET ${set} WHERE chat_id = ? AND user_id = ?`).run(...columns.map(([, v]) => v), chatId, userId);
  }

  /** Hides the chat from one member's list, or from everyone's. */
  hide(chatId: string, userId?: string): void {
    if (userId) this.db.prepare("UPDATE chat_members SET hidden = 1 WHERE chat_id = ? AND user_id = ?").run(chatId, userId);
    else this.db.prepare("UPDATE chat_members SET hidden = 1 WHERE chat_id = ?").run(chatId);
  }

  /** Brings the chat back into every member's list. */
  unhide(chatId: string): void {
    this.db.prepare("UPDATE chat_members SET hidden = 0 WHERE chat_id = ?").run(chatId);
  }

  /** Sets the message lifetime; false when there is no such chat. */
  setAutoDelete(chatId: string, seconds: number): boolean {
    return this.db.prepare("UPDATE chats SET auto_delete_seconds = ? WHERE id = ?").run(seconds, chatId).changes === 1;
  }

  setGroupInfo(chatId: string, groupInfo: Buffer, epoch: number): void {
    this.db.prepare("UPDATE chats SET group_info = ?, group_info_epoch = ? WHERE id = ?").run(groupInfo, epoch, chatId);
  }

  /** Starts the chat's group over at epoch 0, without join information. */
  restartGroup(chatId: string): void {
    this.db.prepare("UPDATE chats SET epoch = 0, group_info = NULL, group_info_epoch = NULL WHERE id = ?").run(chatId);
  }
}
