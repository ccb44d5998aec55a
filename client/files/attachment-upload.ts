// A prepared attachment as the message sender uploads it: encrypted, uploaded, then described by
// the members that travel in the message.
import type { Attachment } from "../messaging/content";
import type { AttachmentUpload } from "../messaging/send";
import type { Chat } from "../messaging/types";
import { toBase64Url } from "../platform/bytes";
import { noteFileOwners } from "./file-owners";
import { isImageKind } from "./kinds";
import { mediaCaches } from "./media-cache";
import type { PreparedAttachment } from "./prepare";
import { CHUNK_PLAIN_SIZE } from "./transfer-format";
import type { FileTransfer } from "./transfer";

export interface PhotoChoices {
  spoiler?: boolean;
  once?: boolean;
}

export function attachmentUpload(transfer: FileTransfer, prepared: PreparedAttachment, choices: PhotoChoices = {}): AttachmentUpload {
  return {
    size: prepared.size,
    async upload(chat: Pick<Chat, "id" | "me" | "as">, onBytes: (sent: number) => void): Promise<Attachment> {
      const { fileId, key } = await transfer.uploadFile(
        chat.id,
        chat.me,
        prepared.data,
        (done, count) => onBytes(done === count ? prepared.size : Math.min(prepared.size, done * CHUNK_PLAIN_SIZE)),
        chat.as,
      );
      noteFileOwners([{ fileId }], chat.as);
      const attachment = describeAttachment(prepared, fileId, toBase64Url(key), choices);
      // The sender shows what it sent from these bytes and never downloads it.
      mediaCaches.rememberSent(attachment, prepared.data);
      return attachment;
    },
  };
}

/** A received file sent on (forwarding): downloaded and checked, then uploaded under a new key and id. */
export function reuploadAttachment(transfer: FileTransfer, file: Attachment): AttachmentUpload {
  return {
    size: file.size,
    async upload(chat, onBytes) {
      const data = await transfer.downloadFile(file);
      const prepared: PreparedAttachment = { kind: file.kind, name: file.name, data, size: file.size };
      if (file.w !== undefined && file.h !== undefined) Object.assign(prepared, { w: file.w, h: file.h });
      if (file.voice) Object.assign(prepared, { voice: true, dur: file.dur, wave: file.wave });
      return attachmentUpload(transfer, prepared, { spoiler: file.spoiler === true, once: file.once === true }).upload(chat, onBytes);
    },
  };
}

export function describeAttachment(prepared: PreparedAttachment, fileId: string, key: string, choices: PhotoChoices): Attachment {
  const attachment: Attachment = { fileId, key, kind: prepared.kind, name: prepared.name, size: prepared.size };
  if (prepared.w !== undefined && prepared.h !== undefined) {
    attachment.w = prepared.w;
    attachment.h = prepared.h;
  }
  if (isImageKind(prepared.kind)) {
    if (choices.spoiler) attachment.spoiler = true;
    if (choices.once) attachment.once = true;
  }
  if (prepared.voice) {
    attachment.voice = true;
    if (prepared.dur !== undefined) attachment.dur = prepared.dur;
    if (prepared.wave !== undefined) attachment.wave = prepared.wave;
  }
  return attachment;
}
