import type { Archive } from "./archive";
import type { EventBus } from "../bus";
import type { HistoryEntry } from "../types";
import { reduceThread } from "./thread";
import type { ThreadMessage } from "./thread";

const defaultLimit = 40;

/** Text search over whole chats, each fetched once and then kept up to date from the events. */
export class MessageSearch {
  private readonly loaded = new Map<string, Promise<HistoryEntry[]>>();

  constructor(
    private readonly archive: Archive,
    bus: EventBus,
    private readonly myUserId: () => string,
  ) {
    bus.on("message", (entry) => {
      void this.loaded.get(entry.chatId)?.then((entries) => {
        if (!entries.some((e) => e.messageId === entry.messageId)) entries.push(entry);
      });
    });
    bus.on("revoked", ({ chatId, messageId }) => {
      void this.loaded.get(chatId)?.then((entries) => {
        const at = entries.findIndex((e) => e.messageId === messageId);
        if (at >= 0) entries.splice(at, 1);
      });
    });
    bus.on("cleared", ({ chatId }) => this.loaded.delete(chatId));
  }

  /** Forgets every decrypted copy (the vault locked). */
  forget(): void {
    this.loaded.clear();
  }

  async searchMessages(chatIds: readonly string[], query: string, limit = defaultLimit): Promise<ThreadMessage[]> {
    const needle = query.trim().toLowerCase();
    if (needle.length < 2) return [];
    const hits: ThreadMessage[] = [];
    for (const chatId of chatIds) {
      let entries = this.loaded.get(chatId);
      if (!entries) {
        entries = this.archive.fetchWholeChat(chatId).catch(() => []);
        this.loaded.set(chatId, entries);
      }
      const thread = reduceThread(await entries, this.myUserId());
      hits.push(...thread.messages.filter((m) => m.text.toLowerCase().includes(needle)));
    }
    return hits.sort((a, b) => b.at - a.at).slice(0, limit);
  }
}
