// What the demo contact does with what it receives: it takes every message request, answers a
// text with the same text as a reply quoting it, reacts to a photo and sends a voice note back.
import { reuploadAttachment } from "../../files/attachment-upload";
import { isImageKind } from "../../files/kinds";
import { cutText } from "../../files/names";
import type { Reply } from "../../messaging/content";
import type { Messaging } from "../../messaging/engine";
import type { HistoryEntry } from "../../messaging/types";

export const photoReaction = "❤️";
const quoteCut = 200;

export class Echo {
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly engine: Messaging,
    private readonly report: (line: string) => void,
  ) {}

  /** Answers from now on, one thing at a time; answers the stop. */
  start(): () => void {
    const { bus } = this.engine.runtime;
    const stops = [bus.on("message", (entry) => this.then(() => this.answer(entry))), bus.on("chats", () => this.then(() => this.acceptRequests()))];
    this.then(() => this.acceptRequests());
    return () => stops.forEach((stop) => stop());
  }

  /** Resolves once everything received so far is answered. */
  idle(): Promise<void> {
    return this.queue;
  }

  private then(work: () => Promise<void>): void {
    this.queue = this.queue.then(work).catch((failure: unknown) => this.report(`could not answer: ${describe(failure)}`));
  }

  private async acceptRequests(): Promise<void> {
    for (const request of (await this.engine.directory.listContactRequests()).values()) {
      if (request.direction === "incoming") await this.engine.directory.acceptContactRequest(request.id);
    }
  }

  private async answer(entry: HistoryEntry): Promise<void> {
    const { engine } = this;
    if (engine.runtime.isMine(entry.from) || entry.op || entry.unsupported) return;
    await this.acceptRequests();
    const chat = await engine.directory.getChat(entry.chatId, null);
    const reply: Reply = { id: entry.messageId, from: entry.from, text: cutText(entry.text, quoteCut) };
    const files = entry.files ?? [];
    if (files.some((file) => isImageKind(file.kind))) {
      await engine.sender.sendChange(chat, { target: entry.messageId, kind: "react", emoji: photoReaction, on: true }, true);
    }
    const voices = files.filter((file) => file.voice);
    if (voices.length > 0) {
      const uploads = voices.map((file) => reuploadAttachment(engine.files, file));
      await engine.sender.sendText(chat, "", uploads, undefined, { reply });
    }
    if (entry.text.trim() !== "") await engine.sender.sendText(chat, entry.text, [], undefined, { reply });
  }
}

/** A failure's type and message; never the values it was called with. */
export function describe(failure: unknown): string {
  return failure instanceof Error ? `${failure.name}: ${failure.message}` : "unknown failure";
}
