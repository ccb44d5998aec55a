// Marks the open chat read once the person has seen its newest message: 400 ms after the thread
// showed it, while they are present and the thread sits within 120 px of its end.
import type { Messaging } from "../messaging/engine";
import type { ChatsModel } from "./chats-model";

export const readAfterMs = 400;
export const nearEndPx = 120;

export interface ReadMarkerSetting {
  engine: Pick<Messaging, "receipts" | "marks">;
  model: ChatsModel;
  isUserPresent: () => boolean;
}

export class ReadMarker {
  private pending: { chatId: string; messageId: string; timer: ReturnType<typeof setTimeout> } | null = null;

  constructor(private readonly setting: ReadMarkerSetting) {}

  /** The thread of the chat was drawn or scrolled; `gapToEnd` is how far (px) its end is below the view. */
  threadShown(chatId: string, gapToEnd: number): void {
    const { model } = this.setting;
    const chat = model.chat(chatId);
    const newest = model.newestFromOthers(chatId);
    const read = model.marks.value[chatId]?.read ?? 0;
    if (!chat || !newest || newest.at <= read || gapToEnd > nearEndPx || !this.setting.isUserPresent()) return this.cancel();
    if (this.pending?.chatId === chatId && this.pending.messageId === newest.messageId) return;
    this.cancel();
    const timer = setTimeout(() => {
      this.pending = null;
      if (model.selectedId.value !== chatId || !this.setting.isUserPresent()) return;
      // No read receipt while the person's request to chat waits for an answer.
      const sendReceipt = !(chat.peer && model.hasIncomingRequest(chat, chat.peer.id));
      void this.mark(chatId, newest.at, sendReceipt, newest.messageId);
    }, readAfterMs);
    this.pending = { chatId, messageId: newest.messageId, timer };
  }

  cancel(): void {
    if (this.pending) clearTimeout(this.pending.timer);
    this.pending = null;
  }

  private async mark(chatId: string, at: number, sendReceipt: boolean, messageId: string): Promise<void> {
    const { engine, model } = this.setting;
    const chat = model.chat(chatId);
    if (!chat) return;
    const marks = model.marks.value[chatId] ?? {};
    model.setMarks(chatId, { ...marks, read: Math.max(marks.read ?? 0, at) });
    try {
      await engine.receipts.markRead(chat, at, sendReceipt, messageId);
      model.setMarks(chatId, await engine.marks.marksOf(chatId));
    } catch {
      // the mark is set again the next time the thread is seen
    }
  }
}
