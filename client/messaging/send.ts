import { reuploadAttachment } from "../files/attachment-upload";
import { noteFileOwners } from "../files/file-owners";
import type { FileTransfer } from "../files/transfer";
import { randomBytes, toBase64Url } from "../platform/bytes";
import type { Attachment, Change, EmojiRef, Reply } from "./content";
import type { Directory } from "./directory";
import { SendRefused } from "./errors";
import { entryOf, textContentOf } from "./entry";
import type { GroupKeeper } from "./group/keeper";
import type { Poster } from "./group/post";
import { sha256, throwawayTokenHash } from "./group/post";
import type { Archive } from "./history/archive";
import { queueForArchive, unqueueChat } from "./history/archive";
import type { HistoryCache } from "./history/cache";
import { isChosenMessageId, newUuid } from "./ids";
import { mergeMarks } from "./marks";
import type { PrivacySnapshot } from "./privacy";
import type { Runtime } from "./runtime";
import type { Chat, HistoryEntry } from "./types";
import { msg } from "../platform/text";

const maxText = 4096;
const maxFiles = 10;
const maxEmoji = 30;
const maxFwdName = 130;
const peerClockSlackMs = 300_000;

/** A file on its way into a message: encrypted and uploaded by the file transfer, then described. */
export interface AttachmentUpload {
  size: number;
  upload(chat: Chat, onBytes: (sent: number) => void): Promise<Attachment>;
}

export interface SendOptions {
  messageId?: string;
  reply?: Reply;
  fwd?: boolean;
  fwdName?: string;
  silent?: boolean;
  emoji?: EmojiRef[];
}

/** The references whose shortcode the text uses, each once, at most 30. */
export function usedEmoji(text: string, refs: readonly EmojiRef[], anonymous: boolean): EmojiRef[] {
  const kept: EmojiRef[] = [];
  for (const ref of refs) {
    if (!text.includes(`:${ref.c}:`) || kept.some((k) => k.c === ref.c) || (anonymous && ref.k !== undefined)) continue;
    kept.push(ref);
    if (kept.length === maxEmoji) break;
  }
  return kept;
}

/** The name to send with a forward: the entry's own forward name, else the author's when allowed. */
export function forwardName(entry: HistoryEntry, authorName: string | null, isMe: boolean): string | undefined {
  if (entry.fwd) return entry.fwdName;
  if (isMe || entry.fa) return authorName ?? undefined;
  return undefined;
}

/** Moves a new message after the peer's newest mark when the own clock is behind it (but not absurdly so). */
export function correctedTime(at: number, marks: { peerRead?: number; peerDelivered?: number }, now: number): number {
  const latest = Math.max(marks.peerRead ?? 0, marks.peerDelivered ?? 0);
  return at <= latest && latest <= now + peerClockSlackMs ? latest + 1 : at;
}

/** Texts and changes: built, encrypted, posted, then put into the history and the archive queue. */
export class Sender {
  constructor(
    private readonly runtime: Runtime,
    private readonly directory: Directory,
    private readonly groups: GroupKeeper,
    private readonly poster: Poster,
    private readonly privacy: PrivacySnapshot,
    private readonly cache: HistoryCache,
    private readonly archive: Archive,
    private readonly files: FileTransfer,
  ) {
    poster.onResent({
      kept: (entry, chat) => {
        noteFileOwners(entry.files, chat.as);
        this.afterSend(entry, chat);
      },
      notSent: (entry) => runtime.bus.emit("unsent", entry),
    });
  }

  async sendText(
    chat: Chat,
    rawText: string,
    attachments: readonly AttachmentUpload[] = [],
    progress: (share: number) => void = () => undefined,
    options: SendOptions = {},
  ): Promise<HistoryEntry> {
    const text = rawText.trim();
    if (text.length > maxText) throw new SendRefused(msg("Messages can be up to 4096 characters."));
    if (text === "" && attachments.length === 0) throw new SendRefused(msg("Write a message or add a file."));
    if (attachments.length > maxFiles) throw new SendRefused(msg("Up to 10 files per message."));
    await this.groups.prepareForSend(chat);

    const files = await this.upload(chat, attachments, progress);
    const anonymous = chat.as !== null;
    const entry: HistoryEntry = {
      messageId: isChosenMessageId(options.messageId) ? options.messageId : newUuid(),
      chatId: chat.id,
      from: chat.me,
      at: this.runtime.now(),
      text,
    };
    if (chat.autoDeleteSeconds > 0) entry.exp = entry.at + 1000 * chat.autoDeleteSeconds;
    const deleteToken = randomBytes(32);
    if (files.length > 0) entry.files = files;
    if (options.reply) entry.reply = options.reply;
    if (options.fwd) {
      entry.fwd = true;
      const name = options.fwdName?.slice(0, maxFwdName);
      if (name && !anonymous) entry.fwdName = name;
    }
    if (options.silent) entry.silent = true;
    if (await this.allowsForwardName(chat)) entry.fa = true;
    const emoji = usedEmoji(text, options.emoji ?? [], anonymous);
    if (emoji.length > 0) entry.emoji = emoji;
    entry.deleteToken = toBase64Url(deleteToken);
    const deleteTokenHash = await sha256(deleteToken);

    const sent = await this.groups.sendWithRecheck(chat, () =>
      this.poster.post(
        chat,
        async (record) => {
          this.correctTime(entry, await record.marks.get(chat.id));
          const { deleteToken: _token, ...carried } = entry;
          return {
            content: textContentOf(carried),
            deleteTokenHash,
            fileIds: files.map((f) => f.fileId),
            quiet: options.silent === true,
            kept: { ...entry },
          };
        },
        async (record) => {
          await queueForArchive(record, [entry]);
          return { ...entry };
        },
      ),
    );
    noteFileOwners(sent.files, chat.as);
    this.afterSend(sent, chat);
    return sent;
  }

  async sendChange(chat: Chat, change: Change, loud = false): Promise<HistoryEntry> {
    const anonymous = chat.as !== null;
    if (anonymous && change.kind === "react" && change.ref?.k !== undefined) {
      throw new SendRefused(msg("Your own emoji can’t be used in an anonymous chat."));
    }
    let op = change;
    if (change.kind === "edit" && change.emoji) {
      const emoji = usedEmoji(change.text, change.emoji, anonymous);
      op = emoji.length > 0 ? { ...change, emoji } : { target: change.target, kind: "edit", text: change.text };
    }
    await this.groups.prepareForSend(chat);
    const at = this.runtime.now();
    const content = {
      v: 1 as const,
      id: newUuid(),
      t: "op" as const,
      op,
      at,
      ...(chat.autoDeleteSeconds > 0 ? { exp: at + 1000 * chat.autoDeleteSeconds } : {}),
    };
    const deleteTokenHash = await throwawayTokenHash();
    const quiet = !(change.kind === "react" && change.on && loud);
    const sent = await this.groups.sendWithRecheck(chat, () =>
      this.poster.post(
        chat,
        async (record) => {
          const corrected = correctedTime(content.at, mergeMarks(await record.marks.get(chat.id), {}), this.runtime.now());
          if (content.exp !== undefined) content.exp += corrected - content.at;
          content.at = corrected;
          return { content, deleteTokenHash, quiet, kept: entryOf(content, chat.id, chat.me) };
        },
        async (record) => {
          const entry = entryOf(content, chat.id, chat.me);
          await queueForArchive(record, [entry]);
          return entry;
        },
      ),
    );
    this.afterSend(sent, chat);
    return sent;
  }

  /** Sends the entry's text and files again as a new forwarded message (each file under a new key and id). */
  forward(entry: HistoryEntry, target: Chat, name: string | undefined, progress?: (share: number) => void): Promise<HistoryEntry> {
    const options: SendOptions = { fwd: true };
    if (name !== undefined) options.fwdName = name;
    if (entry.emoji) options.emoji = entry.emoji;
    const files = (entry.files ?? []).map((file) => reuploadAttachment(this.files, file));
    return this.sendText(target, entry.text, files, progress, options);
  }

  async deleteForEveryone(entry: HistoryEntry): Promise<void> {
    if (!entry.deleteToken) throw new SendRefused(msg("Only your own messages can be deleted for everyone."));
    const persona = this.runtime.personaOf(entry.chatId);
    await this.runtime.call(persona, "POST", "/v1/messages/revoke", {
      body: { chatId: entry.chatId, messageId: entry.messageId, deleteToken: entry.deleteToken },
    });
    // The service deleted its archived copies; a copy still waiting for its upload would bring it back.
    await this.runtime.recordOf(persona).update(async (record) => {
      await unqueueChat(record, entry.chatId, entry.messageId);
      return { record, result: undefined };
    });
    await this.cache.dropChat(entry.chatId);
    this.runtime.bus.emit("revoked", { chatId: entry.chatId, messageId: entry.messageId });
  }

  private correctTime(entry: HistoryEntry, stored: unknown): void {
    const corrected = correctedTime(entry.at, mergeMarks(stored, {}), this.runtime.now());
    if (entry.exp !== undefined) entry.exp += corrected - entry.at;
    entry.at = corrected;
  }

  private afterSend(entry: HistoryEntry, chat: Pick<Chat, "as">): void {
    void this.cache.appendToCache(entry);
    this.runtime.bus.emit("message", entry);
    this.runtime.background(() => this.archive.uploadArchive(chat.as));
  }

  private async allowsForwardName(chat: Chat): Promise<boolean> {
    if (chat.as !== null) return false;
    const { forwards } = this.privacy.privacy();
    if (forwards === "everyone") return true;
    if (forwards !== "connections" || !chat.peer) return false;
    return this.directory.isConnected(chat.peer.id, chat.as).catch(() => false);
  }

  private async upload(chat: Chat, attachments: readonly AttachmentUpload[], progress: (share: number) => void): Promise<Attachment[]> {
    const total = attachments.reduce((sum, a) => sum + a.size, 0) || 1;
    let done = 0;
    const files: Attachment[] = [];
    for (const attachment of attachments) {
      files.push(await attachment.upload(chat, (sent) => progress((done + Math.min(sent, attachment.size)) / total)));
      done += attachment.size;
      progress(done / total);
    }
    return files;
  }
}
