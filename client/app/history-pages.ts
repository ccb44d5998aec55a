// The open chat's history beyond what the device keeps: the thread first shows the cached entries,
// then the newest archive page, and older pages of 50 as the user scrolls up.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import type { ArchivePage } from "../messaging/history/archive";
import type { HistoryEntry } from "../messaging/types";
import { msg } from "../platform/text";

export const chatNotLoaded = msg("Could not load this chat.");

export interface HistoryState {
  /** The chat the state is about. */
  chatId: string | null;
  /** The first page is on its way and nothing is shown yet. */
  loading: boolean;
  /** "Could not load this chat." when the first page failed and nothing was cached. */
  error: string | null;
  /** Older pages exist on the service. */
  more: boolean;
  /** The newest page answered (or failed): until then, whether older pages exist is not known. */
  settled: boolean;
  loadingOlder: boolean;
}

export interface HistoryPagesSetting {
  fetchPage(chatId: string, cursor: string | null): Promise<Pick<ArchivePage, "entries" | "next">>;
  /** The entries the thread already has of the chat. */
  shown(chatId: string): readonly HistoryEntry[];
  add(chatId: string, entries: readonly HistoryEntry[]): void;
}

const closed: HistoryState = { chatId: null, loading: false, error: null, more: false, settled: false, loadingOlder: false };

export class HistoryPages {
  private readonly current = signal<HistoryState>(closed);
  readonly state: ReadonlySignal<HistoryState> = this.current;
  private cursor: string | null = null;

  constructor(private readonly setting: HistoryPagesSetting) {}

  async open(chatId: string): Promise<void> {
    this.cursor = null;
    const cached = this.setting.shown(chatId).length > 0;
    this.current.value = { ...closed, chatId, loading: !cached };
    try {
      const page = await this.setting.fetchPage(chatId, null);
      if (this.current.value.chatId !== chatId) return;
      this.setting.add(chatId, page.entries);
      this.cursor = page.next;
      this.current.value = { ...this.current.value, loading: false, more: page.next !== null, settled: true };
    } catch {
      if (this.current.value.chatId !== chatId) return;
      const shown = this.setting.shown(chatId).length > 0;
      this.current.value = { ...this.current.value, loading: false, error: shown ? null : chatNotLoaded, settled: true };
    }
  }

  close(): void {
    this.cursor = null;
    this.current.value = closed;
  }

  /** The next older page, when there is one and none is on its way. */
  async loadOlder(): Promise<void> {
    const state = this.current.value;
    const chatId = state.chatId;
    if (!chatId || state.loadingOlder || this.cursor === null) return;
    this.current.value = { ...state, loadingOlder: true };
    try {
      const page = await this.setting.fetchPage(chatId, this.cursor);
      if (this.current.value.chatId !== chatId) return;
      this.setting.add(chatId, page.entries);
      this.cursor = page.next;
      this.current.value = { ...this.current.value, loadingOlder: false, more: page.next !== null };
    } catch {
      // tried again the next time the user reaches the top
      if (this.current.value.chatId === chatId) this.current.value = { ...this.current.value, loadingOlder: false };
    }
  }
}
