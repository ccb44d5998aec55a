// Sending from the open chat: the message shows at once as pending; a text that cannot go out
// because this device is not in the chat's group yet is held and sent by itself once it is; any
// other failure takes the message back out of the thread and puts its text back in the draft.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import { NotAllowed } from "../files/errors";
import type { Reply } from "../messaging/content";
import { NotInChatYet, SendRefused, UnknownDevice } from "../messaging/errors";
import { newUuid } from "../messaging/ids";
import type { AttachmentUpload, SendOptions } from "../messaging/send";
import type { Chat, HistoryEntry } from "../messaging/types";
import type { ChatsModel } from "./chats-model";
import type { Said } from "./texts";
import { notSent } from "./texts";

/** How often the open chat's group is brought in line while messages wait, or early in each period. */
export const readyCheckMs = 4_000;
export const readyPeriodMs = 15_000;

export interface OutboxEngine {
  sendText(
    chat: Chat,
    text: string,
    uploads: readonly AttachmentUpload[],
    progress: (share: number) => void,
    options: SendOptions,
  ): Promise<HistoryEntry>;
  ensureGroup(chat: Chat): Promise<unknown>;
  shareProfileWith(chat: Chat): Promise<unknown>;
}

export interface OutboxSetting {
  engine: OutboxEngine;
  model: ChatsModel;
  now: () => number;
  isVisible: () => boolean;
  /** Puts an unsent text back in front of the chat's draft, with why it was not sent when it failed. */
  putBack(chatId: string, text: string, failure?: Said): Promise<void>;
  /** Keeps the page from being closed while a send runs. */
  guardUnload(busy: boolean): void;
  warn?: (...args: unknown[]) => void;
}

export type SendOutcome = { sent: true } | { sent: false; error: Said };

interface Held {
  messageId: string;
  text: string;
  reply: Reply | undefined;
}

/** The failure's own text where it has one the user can act on, else the connection sentence. */
export function sendFailure(failure: unknown): Said {
  if (failure instanceof NotAllowed) return failure.values ? { text: failure.text, values: failure.values } : { text: failure.text };
  if (failure instanceof NotInChatYet || failure instanceof UnknownDevice || failure instanceof SendRefused) return { text: failure.message };
  return { text: notSent };
}

/** The same as a plain text, for screens that show no placeholders. */
export const sendFailureText = (failure: unknown): string => (failure instanceof NotAllowed ? failure.message : sendFailure(failure).text);

const sharesProfile = (chat: Chat) => chat.kind === "direct" && chat.as === null;

export class Outbox {
  private readonly waitingState = signal(false);
  private readonly progressState = signal<number | null>(null);
  /** The open chat's group does not hold this device yet. */
  readonly waiting: ReadonlySignal<boolean> = this.waitingState;
  /** The share (0 to 1) of the open chat's files sent so far, while a message with files goes out. */
  readonly progress: ReadonlySignal<number | null> = this.progressState;

  private readonly held = new Map<string, Held[]>();
  private chat: Chat | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private running = 0;
  private checking: Promise<void> | null = null;

  constructor(private readonly setting: OutboxSetting) {}

  /** The chat opened: its group is brought in line now and every 4 s while it needs to be. */
  open(chat: Chat): void {
    this.close();
    this.chat = chat;
    this.waitingState.value = false;
    void this.checkReady();
    this.timer = setInterval(() => {
      if (!this.chat || !this.setting.isVisible()) return;
      const early = this.setting.now() % readyPeriodMs < readyCheckMs;
      if (early || (this.held.get(this.chat.id)?.length ?? 0) > 0) void this.checkReady();
    }, readyCheckMs);
  }

  close(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.chat = null;
    this.waitingState.value = false;
  }

  /** The chats view closes: whatever is still held goes back into its chat's draft. */
  async stop(): Promise<void> {
    this.close();
    const all = [...this.held.entries()];
    this.held.clear();
    for (const [chatId, list] of all) {
      for (const message of list) {
        this.setting.model.setHeld(message.messageId, false);
        this.setting.model.removeEntry(chatId, message.messageId);
        await this.setting.putBack(chatId, message.text);
      }
    }
  }

  async send(
    chat: Chat,
    text: string,
    uploads: readonly AttachmentUpload[] = [],
    reply?: Reply,
    choices: Pick<SendOptions, "silent"> = {},
  ): Promise<SendOutcome> {
    const { model } = this.setting;
    const messageId = newUuid();
    const withFiles = uploads.length > 0;
    model.addEntries(chat.id, [
      { messageId, chatId: chat.id, from: chat.me, at: this.setting.now(), text: text.trim(), pending: true, ...(reply ? { reply } : {}) },
    ]);
    if (withFiles) this.progressState.value = 0;
    this.busy(1);
    try {
      const options: SendOptions = { messageId, ...choices, ...(reply ? { reply } : {}) };
      const sent = await this.setting.engine.sendText(
        chat,
        text,
        uploads,
        (share) => void (withFiles && (this.progressState.value = share)),
        options,
      );
      model.addEntries(chat.id, [sent]);
      this.afterSend(chat);
      return { sent: true };
    } catch (failure) {
      if (failure instanceof NotInChatYet && !withFiles) {
        this.hold(chat, { messageId, text, reply });
        return { sent: true };
      }
      model.removeEntry(chat.id, messageId);
      await this.setting.putBack(chat.id, text);
      return { sent: false, error: sendFailure(failure) };
    } finally {
      if (withFiles) this.progressState.value = null;
      this.busy(-1);
    }
  }

  /** Brings the open chat's group in line; once this device is in it, held messages go out in order. */
  checkReady(): Promise<void> {
    this.checking ??= this.runCheck().finally(() => (this.checking = null));
    return this.checking;
  }

  private async runCheck(): Promise<void> {
    const chat = this.chat;
    if (!chat) return;
    const { engine } = this.setting;
    try {
      await engine.ensureGroup(chat);
      if (sharesProfile(chat)) await engine.shareProfileWith(chat);
    } catch (failure) {
      if (failure instanceof NotInChatYet) {
        if (this.chat === chat) this.waitingState.value = true;
      } else (this.setting.warn ?? console.warn)("chat members could not be updated:", failure);
      return;
    }
    if (this.chat === chat) this.waitingState.value = false;
    await this.resendHeld(chat);
  }

  private hold(chat: Chat, message: Held): void {
    this.held.set(chat.id, [...(this.held.get(chat.id) ?? []), message]);
    this.setting.model.setHeld(message.messageId, true);
    if (this.chat?.id === chat.id) this.waitingState.value = true;
  }

  private async resendHeld(chat: Chat): Promise<void> {
    const { model, engine } = this.setting;
    const list = this.held.get(chat.id) ?? [];
    while (list.length > 0) {
      const message = list[0]!;
      this.busy(1);
      try {
        const options: SendOptions = { messageId: message.messageId, ...(message.reply ? { reply: message.reply } : {}) };
        const sent = await engine.sendText(chat, message.text, [], () => undefined, options);
        list.shift();
        model.setHeld(message.messageId, false);
        model.addEntries(chat.id, [sent]);
        this.afterSend(chat);
      } catch (failure) {
        if (failure instanceof NotInChatYet) {
          if (this.chat?.id === chat.id) this.waitingState.value = true;
          return;
        }
        list.shift();
        model.setHeld(message.messageId, false);
        model.removeEntry(chat.id, message.messageId);
        await this.setting.putBack(chat.id, message.text, sendFailure(failure));
      } finally {
        this.busy(-1);
      }
    }
    this.held.delete(chat.id);
  }

  private afterSend(chat: Chat): void {
    if (sharesProfile(chat)) void this.setting.engine.shareProfileWith(chat).catch(() => undefined);
  }

  private busy(change: number): void {
    const before = this.running;
    this.running += change;
    if ((before === 0) !== (this.running === 0)) this.setting.guardUnload(this.running > 0);
  }
}
