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
  private unsaved = false;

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
    this.unsaved = true;
    // A save that runs has taken its copy of the pins already; this one goes in the next.
    this.saving ??= this.saveWhileUnsaved().finally(() => (this.saving = null));
  }

  private async saveWhileUnsaved(): Promise<void> {
    while (this.unsaved) {
      this.unsaved = false;
      await this.save();
    }
  }

  private async runLoad(): Promise<void> {
    const record = await this.record.read();
    if (record.chatPeers !== undefined) {
      for (const [chatId, peer] of Object.entries(record.chatPeers)) this.remember(chatId, peer);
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

  private async save(): Promise<void> {
    try {
      await this.record.update((record) => {
        const merged: Record<string, string | null> = {};
        for (const [chatId, peer] of this.peers) merged[chatId] = peer === noPeer ? null : peer;
        for (const [chatId, stored] of Object.entries(record.chatPeers ?? {})) {
          merged[chatId] = stored as string | null;
          this.peers.delete(chatId);
          this.remember(chatId, stored);
        }
        return { record: { ...record, chatPeers: merged }, result: null };
      });
    } catch {
      // pinned in memory; the next pin saves again
    }
  }
}
