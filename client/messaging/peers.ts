import type { LocalCache } from "../platform/store/cache";
import type { RecordStore } from "../platform/store/vault";

/** A pinned peer: the peer's user id, or "none" for the self chat. */
export type PinnedPeer = string;
export const noPeer = "none";

/**
 * The peer of each one-to-one chat, pinned on first sight and never changed, so that the service
 * cannot swap the person behind a known chat. Kept in the main record (null stands for "none").
 */
export class PinnedPeers {
  private readonly peers = new Map<string, PinnedPeer>();
  private loading: Promise<void> | null = null;
  private loaded = false;
  private saving: Promise<void> | null = null;
  /** Chats pinned here and not yet saved. */
  private readonly unsaved = new Set<string>();

  constructor(
    private readonly record: RecordStore,
    private readonly cache: LocalCache,
  ) {}

  /** Drops what is in memory (another user signed in). */
  reset(): void {
    this.peers.clear();
    this.loaded = false;
    this.loading = null;
  }

  load(): Promise<void> {
    if (this.loaded) return Promise.resolve();
    this.loading ??= this.runLoad().then(
      () => {
        this.loaded = true;
      },
      (failure: unknown) => {
        this.loading = null;
        throw failure;
      },
    );
    return this.loading;
  }

  get(chatId: string): PinnedPeer | undefined {
    return this.peers.get(chatId);
  }

  /** The chats whose pinned peer is the user. */
  chatsWith(userId: string): string[] {
    return [...this.peers].filter(([, peer]) => peer === userId).map(([chatId]) => chatId);
  }

  pin(chatId: string, peer: PinnedPeer): void {
    if (this.peers.has(chatId)) return;
    this.peers.set(chatId, peer);
    this.unsaved.add(chatId);
    // A save that runs has taken its pins already; this one goes in the next.
    this.saving ??= this.saveWhileUnsaved().finally(() => (this.saving = null));
  }

  private async saveWhileUnsaved(): Promise<void> {
    while (this.unsaved.size > 0) {
      const chats = [...this.unsaved];
      this.unsaved.clear();
      if (await this.save(chats)) continue;
      // pinned in memory; saved with the next pin
      for (const chatId of chats) this.unsaved.add(chatId);
      return;
    }
  }

  private async runLoad(): Promise<void> {
    const record = await this.record.read();
    const stored = await record.chatPeers.all();
    if (stored.size > 0) {
      for (const [chatId, peer] of stored) this.remember(chatId, peer);
      return;
    }
    if (!record.historyKey) return;
    const list = await this.cache.readList(record.historyKey);
    if (!Array.isArray(list)) return;
    for (const chat of list as unknown[]) {
      if (typeof chat !== "object" || chat === null) continue;
      const { id, kind, peer } = chat as { id?: unknown; kind?: unknown; peer?: { id?: unknown } | null };
      if (typeof id !== "string" || id === "") continue;
      if (kind === "self") this.pin(id, noPeer);
      else if (typeof peer?.id === "string" && peer.id !== "") this.pin(id, peer.id);
    }
  }

  private remember(chatId: string, stored: unknown): void {
    if (this.peers.has(chatId)) return;
    if (stored === null) this.peers.set(chatId, noPeer);
    else if (typeof stored === "string" && stored !== "") this.peers.set(chatId, stored);
  }

  /** Saves the pins of the chats; one saved before (by another window) wins over this one. */
  private async save(chats: readonly string[]): Promise<boolean> {
    try {
      await this.record.update(async (record) => {
        const stored = await Promise.all(chats.map((chatId) => record.chatPeers.get(chatId)));
        chats.forEach((chatId, i) => {
          const peer = this.peers.get(chatId);
          if (stored[i] === undefined) {
            if (peer !== undefined) record.chatPeers.set(chatId, peer === noPeer ? null : peer);
          } else {
            this.peers.delete(chatId);
            this.remember(chatId, stored[i]);
          }
        });
        return { record, result: null };
      });
      return true;
    } catch {
      return false;
    }
  }
}
