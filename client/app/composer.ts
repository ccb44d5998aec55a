// The composer of the open chat: its text and draft, the reply or edit in progress, the chosen
// files with their photo options, and sending through the outbox. Edits are checked by the rules
// receivers apply, so an edit they would refuse never changes the sender's own thread.
import type { ReadonlySignal } from "@preact/signals";
import { batch, computed, signal } from "@preact/signals";
import { NotAllowed } from "../files/errors";
import { isImageKind, isVideoKind, MAX_FILES_PER_MESSAGE, type Kind } from "../files/kinds";
import { cutText } from "../files/names";
import type { PhotoQuality, PreparedAttachment } from "../files/prepare";
import type { Change, Reply } from "../messaging/content";
import { newUuid } from "../messaging/ids";
import type { AttachmentUpload } from "../messaging/send";
import type { Chat, HistoryEntry } from "../messaging/types";
import { msg } from "../platform/text";
import type { ChatsModel } from "./chats-model";
import type { Outbox } from "./outbox";
import { sendFailure } from "./outbox";
import type { Said } from "./texts";
import type { QuotedMessage, ThreadEntry } from "./thread-view";
import { editRefusal, maxTextLength } from "./thread-view";

export const draftSaveMs = 400;
const replyCut = 200;

export const tooLong = msg("Messages can be up to 4096 characters.");
export const emptyEdit = msg("An edited message can’t be empty.");
export const tooManyFiles = msg("Up to 10 files per message.");
export const fileNotAdded = msg("This file could not be added.");

export interface ChosenFile {
  id: string;
  name: string;
  size: number;
  kind: Kind;
  /** The picked file as it was, prepared again when the photo quality changes. */
  source: Blob;
  prepared: PreparedAttachment;
}

export interface PhotoOptions {
  quality: PhotoQuality;
  spoiler: boolean;
  once: boolean;
}

export const defaultPhotoOptions: PhotoOptions = { quality: "standard", spoiler: false, once: false };

export interface ComposerEngine {
  readDraft(chatId: string): Promise<string>;
  saveDraft(chatId: string, text: string): Promise<void>;
  sendChange(chat: Chat, change: Change): Promise<HistoryEntry>;
  /** A typing indicator for the chat (sent at most every 3 s). */
  sendTyping(chat: Chat): void;
  prepare(file: Blob, name: string, quality: PhotoQuality): Promise<PreparedAttachment>;
  upload(prepared: PreparedAttachment, choices: { spoiler: boolean; once: boolean }): AttachmentUpload;
}

export interface ComposerSetting {
  engine: ComposerEngine;
  outbox: Outbox;
  model: ChatsModel;
}

/** A picked, dropped or pasted file. */
export interface OfferedFile {
  data: Blob;
  name: string;
}

export class Composer {
  readonly text = signal("");
  readonly reply = signal<QuotedMessage | null>(null);
  readonly editing = signal<{ id: string; original: string } | null>(null);
  readonly files = signal<readonly ChosenFile[]>([]);
  readonly options = signal<PhotoOptions>(defaultPhotoOptions);
  /** Files being prepared. */
  readonly adding = signal(0);
  readonly error = signal<Said | null>(null);

  /** "Sending {percent}%" while a message with files goes out. */
  readonly progress: ReadonlySignal<number | null>;
  readonly waiting: ReadonlySignal<boolean>;
  /** Nothing can be written: the open chat is a request not yet accepted, or read only. */
  readonly disabled: ReadonlySignal<boolean>;
  /** A voice note may be recorded now: not while editing, with files chosen or in an unanswered request. */
  readonly canRecord: ReadonlySignal<boolean>;

  private chat: Chat | null = null;
  private draftTimer: ReturnType<typeof setTimeout> | null = null;
  /** The draft set aside while an edit runs, put back when it ends. */
  private setAside = "";
  /** The quoted message's author (user id), for the reply that travels. */
  private replyFrom = "";
  private generation = 0;

  constructor(private readonly setting: ComposerSetting) {
    this.progress = setting.outbox.progress;
    this.waiting = setting.outbox.waiting;
    this.disabled = computed(() => {
      const open = setting.model.selected.value;
      return !open || open.readOnly || open.requestId !== null;
    });
    this.canRecord = computed(() => !this.disabled.value && this.editing.value === null && this.files.value.length === 0);
  }

  /** The chat opened: its draft comes back, everything else starts empty. */
  async open(chat: Chat): Promise<void> {
    await this.close();
    const generation = ++this.generation;
    this.chat = chat;
    const draft = await this.setting.engine.readDraft(chat.id).catch(() => "");
    if (generation === this.generation && this.text.value === "") this.text.value = draft;
  }

  /** The chat closes: the draft is saved at once. */
  async close(): Promise<void> {
    const chat = this.chat;
    this.generation++;
    this.chat = null;
    const text = this.editing.value ? this.setAside : this.text.value;
    if (chat && this.draftTimer !== null) await this.saveDraft(chat, text);
    batch(() => {
      this.text.value = "";
      this.reply.value = null;
      this.editing.value = null;
      this.files.value = [];
      this.options.value = defaultPhotoOptions;
      this.error.value = null;
    });
    this.setAside = "";
  }

  setText(text: string): void {
    const chat = this.chat;
    this.text.value = text;
    if (!chat || this.editing.value) return;
    if (text.trim() !== "" && chat.as === null) this.setting.engine.sendTyping(chat);
    if (this.draftTimer !== null) clearTimeout(this.draftTimer);
    this.draftTimer = setTimeout(() => void this.saveDraft(chat, this.text.value), draftSaveMs);
  }

  startReply(entry: ThreadEntry): void {
    if (entry.type !== "message" || entry.pending) return;
    batch(() => {
      this.cancelEdit();
      this.reply.value = { id: entry.id, author: entry.author, mine: entry.mine, text: entry.text };
      this.replyFrom = entry.from;
    });
  }

  startEdit(entry: ThreadEntry): void {
    if (!entry.canEdit || entry.type !== "message") return;
    batch(() => {
      if (!this.editing.value) this.setAside = this.text.value;
      this.reply.value = null;
      this.editing.value = { id: entry.id, original: entry.text };
      this.text.value = entry.text;
      this.error.value = null;
    });
  }

  /** Up in an empty composer: edit the user's newest message that can be edited. */
  editLast(): boolean {
    if (this.text.value !== "" || this.editing.value) return false;
    const thread = this.setting.model.thread.value;
    for (let i = thread.length - 1; i >= 0; i--) {
      const entry = thread[i]!;
      if (entry.mine && entry.type === "message") {
        if (!entry.canEdit) return false;
        this.startEdit(entry);
        return true;
      }
    }
    return false;
  }

  /** Escape: the reply or the edit ends. */
  cancel(): boolean {
    if (this.editing.value) {
      this.cancelEdit();
      return true;
    }
    if (this.reply.value) {
      this.reply.value = null;
      return true;
    }
    return false;
  }

  async addFiles(offered: readonly OfferedFile[]): Promise<void> {
    const room = MAX_FILES_PER_MESSAGE - this.files.value.length - this.adding.value;
    const taken = offered.slice(0, Math.max(0, room));
    this.error.value = offered.length > taken.length ? { text: tooManyFiles } : null;
    if (taken.length === 0) return;
    const generation = this.generation;
    this.adding.value += taken.length;
    const results = await Promise.allSettled(taken.map((f) => this.setting.engine.prepare(f.data, f.name, "standard")));
    this.adding.value -= taken.length;
    if (generation !== this.generation) return;
    const chosen: ChosenFile[] = [];
    results.forEach((result, i) => {
      if (result.status === "fulfilled") {
        const prepared = result.value;
        chosen.push({ id: newUuid(), name: prepared.name, size: prepared.size, kind: prepared.kind, source: taken[i]!.data, prepared });
      } else {
        this.error.value = result.reason instanceof NotAllowed ? sendFailure(result.reason) : { text: fileNotAdded };
      }
    });
    this.files.value = [...this.files.value, ...chosen];
  }

  removeFile(id: string): void {
    this.files.value = this.files.value.filter((f) => f.id !== id);
    if (this.files.value.length === 0) this.options.value = defaultPhotoOptions;
  }

  /** Moves a chosen file one place towards the start (-1) or the end (+1). */
  moveFile(id: string, by: -1 | 1): void {
    const files = [...this.files.value];
    const from = files.findIndex((f) => f.id === id);
    const to = from + by;
    if (from < 0 || to < 0 || to >= files.length) return;
    [files[from], files[to]] = [files[to]!, files[from]!];
    this.files.value = files;
  }

  /** "Original file" sends photos as they are, so spoiler and view-once do not apply. */
  setOptions(change: Partial<PhotoOptions>): void {
    const next = { ...this.options.value, ...change };
    if (next.quality === "file") Object.assign(next, { spoiler: false, once: false });
    this.options.value = next;
  }

  clearFiles(): void {
    if (this.progress.value !== null) return;
    this.files.value = [];
    this.options.value = defaultPhotoOptions;
  }

  /** Enter: sends the text (with the chosen files), or the edit. */
  async send(): Promise<void> {
    const chat = this.chat;
    if (!chat || this.disabled.value || this.progress.value !== null) return;
    if (this.editing.value) return this.sendEdit(chat, this.editing.value);
    const text = this.text.value;
    const files = this.files.value;
    if (text.trim() === "" && files.length === 0) return;
    if (text.trim().length > maxTextLength) {
      this.error.value = { text: tooLong };
      return;
    }
    const reply = this.replyContent();
    batch(() => {
      this.error.value = null;
      this.text.value = "";
      this.reply.value = null;
    });
    void this.saveDraft(chat, "");
    let uploads: AttachmentUpload[] = [];
    try {
      if (files.length > 0) uploads = await this.uploadsOf(files);
    } catch (failure) {
      await this.putBack(chat.id, text);
      this.error.value = sendFailure(failure);
      return;
    }
    const outcome = await this.setting.outbox.send(chat, text, uploads, reply);
    if (!outcome.sent) {
      if (this.chat === chat) this.error.value = outcome.error;
      return;
    }
    if (files.length > 0 && this.chat === chat) {
      this.files.value = this.files.value.filter((f) => !files.includes(f));
      this.options.value = defaultPhotoOptions;
    }
  }

  /** Puts an unsent text back in front of the chat's draft, a line apart from a different draft, and says why when told. */
  async putBack(chatId: string, text: string, failure?: Said): Promise<void> {
    const join = (draft: string) => (draft === "" || draft === text ? text : `${text}\n${draft}`);
    if (this.chat?.id === chatId && !this.editing.value) {
      batch(() => {
        this.text.value = join(this.text.value);
        if (failure) this.error.value = failure;
      });
      await this.setting.engine.saveDraft(chatId, this.text.value).catch(() => undefined);
      return;
    }
    const draft = await this.setting.engine.readDraft(chatId).catch(() => "");
    await this.setting.engine.saveDraft(chatId, join(draft)).catch(() => undefined);
  }

  private replyContent(): Reply | undefined {
    const quoted = this.reply.value;
    return quoted ? { id: quoted.id, from: this.replyFrom, text: cutText(quoted.text, replyCut) } : undefined;
  }

  private async uploadsOf(files: readonly ChosenFile[]): Promise<AttachmentUpload[]> {
    const { quality, spoiler, once } = this.options.value;
    const uploads: AttachmentUpload[] = [];
    for (const file of files) {
      const photo = isImageKind(file.kind) || isImageKind(file.prepared.kind);
      const prepared = photo && quality !== "standard" ? await this.setting.engine.prepare(file.source, file.name, quality) : file.prepared;
      const image = isImageKind(prepared.kind);
      uploads.push(this.setting.engine.upload(prepared, { spoiler: image && spoiler, once: image && once }));
    }
    return uploads;
  }

  private async sendEdit(chat: Chat, editing: { id: string; original: string }): Promise<void> {
    const text = this.text.value;
    const refusal = editRefusal(text);
    if (refusal) {
      this.error.value = { text: refusal === "empty" ? emptyEdit : tooLong };
      return;
    }
    if (text.trim() === editing.original.trim()) {
      this.cancelEdit();
      return;
    }
    try {
      const sent = await this.setting.engine.sendChange(chat, { target: editing.id, kind: "edit", text: text.trim() });
      this.setting.model.addEntries(chat.id, [sent]);
      if (this.chat === chat && this.editing.value?.id === editing.id) this.cancelEdit();
    } catch (failure) {
      this.error.value = sendFailure(failure);
    }
  }

  private cancelEdit(): void {
    if (!this.editing.value) return;
    batch(() => {
      this.editing.value = null;
      this.text.value = this.setAside;
      this.error.value = null;
    });
    this.setAside = "";
  }

  private async saveDraft(chat: Chat, text: string): Promise<void> {
    if (this.draftTimer !== null) clearTimeout(this.draftTimer);
    this.draftTimer = null;
    await this.setting.engine.saveDraft(chat.id, text).catch(() => undefined);
  }
}

/** The send sheet's title: "{n} Media" when every file is a photo or a video, else "{n} Files". */
export function sheetKind(files: readonly Pick<ChosenFile, "kind">[]): "media" | "files" {
  return files.length > 0 && files.every((f) => isImageKind(f.kind) || isVideoKind(f.kind)) ? "media" : "files";
}
