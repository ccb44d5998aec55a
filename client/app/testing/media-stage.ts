// The page's media over a stand-in engine and host, for the media screens' browser tests: files
// download from a table (or fail, or wait until released), saves, deletions, sends and preference
// writes are written down.
import { signal } from "@preact/signals";
import { BadFile } from "../../files/errors";
import type { TransferProgress } from "../../files/transfer";
import type { Attachment } from "../../messaging/content";
import type { AttachmentUpload } from "../../messaging/send";
import type { Chat, HistoryEntry } from "../../messaging/types";
import type { VaultRecord } from "../../platform/store/record";
import { readDevicePrefs } from "../device-prefs";
import type { MediaSetting } from "../media";
import { pageMedia } from "../media";

export type StagedFailure = "deleted" | "network";

export interface MediaStage {
  readonly entries: { value: HistoryEntry[] };
  /** File ids in the order their downloads started. */
  readonly downloads: string[];
  readonly saved: { name: string; size: number }[];
  readonly deleted: string[];
  readonly sent: Attachment[];
  readonly opened: string[];
  readonly prefs: ReturnType<typeof signal<ReturnType<typeof readDevicePrefs>>>;
  /** The bytes a file downloads as. */
  serve(fileId: string, blob: Blob): void;
  /** The file's downloads fail. */
  fail(fileId: string, failure: StagedFailure): void;
  /** The file's downloads wait (after reporting half their chunks) until released. */
  hold(fileId: string): () => void;
  detach(): void;
}

export const chatId = "c1";
const chat = { id: chatId, me: "me", as: null, kind: "direct" } as Chat;

export function message(messageId: string, files: Attachment[], from = "peer", at = 1): HistoryEntry {
  return { messageId, chatId, from, at, text: "", files };
}

export function stageMedia(entries: HistoryEntry[] = []): MediaStage {
  const served = new Map<string, Blob>();
  const failures = new Map<string, StagedFailure>();
  const held = new Map<string, Promise<void>>();
  let record = { prefs: {} } as unknown as VaultRecord;
  const stage = {
    entries: signal(entries),
    downloads: [] as string[],
    saved: [] as { name: string; size: number }[],
    deleted: [] as string[],
    sent: [] as Attachment[],
    opened: [] as string[],
    prefs: signal(readDevicePrefs({})),
  };

  const downloadFile = async (file: Attachment, onProgress?: TransferProgress): Promise<Blob> => {
    stage.downloads.push(file.fileId);
    const wait = held.get(file.fileId);
    if (wait) {
      onProgress?.(1, 2);
      await wait;
    }
    const failure = failures.get(file.fileId);
    if (failure === "deleted") throw new BadFile("This file was deleted.");
    if (failure === "network") throw new TypeError("Failed to fetch");
    onProgress?.(2, 2);
    return served.get(file.fileId) ?? new Blob([new Uint8Array(file.size)], { type: file.kind });
  };

  let uploads = 0;
  const setting: MediaSetting = {
    engine: {
      files: { downloadFile, uploadFile: async () => ({ fileId: `sent-${++uploads}`, key: new Uint8Array(32) }) },
      archive: { deleteFromArchive: async (id: string, ids: string[]) => void stage.deleted.push(`${id} ${ids.join()}`) },
      sender: {
        sendText: async (to: Chat, _text: string, attachments: AttachmentUpload[]) => {
          for (const upload of attachments) stage.sent.push(await upload.upload(to, () => undefined));
          return message(`sent-message-${uploads}`, stage.sent.slice(-attachments.length), "me");
        },
      },
      onForgetDecrypted: () => () => undefined,
    } as unknown as MediaSetting["engine"],
    bridge: {
      saveDownload: async (blob, name) => {
        stage.saved.push({ name, size: blob.size });
        return true;
      },
    },
    vault: {
      update: async (change) => {
        const { record: next, result } = await change(record);
        record = next;
        return result;
      },
    },
    prefs: stage.prefs,
    openChatId: () => chatId,
    chat: (id) => (id === chatId ? chat : null),
    entries: () => stage.entries.value,
    isMine: (userId) => userId === "me",
    sent: (entry) => void (stage.entries.value = [...stage.entries.value, entry]),
    openChat: (id) => void stage.opened.push(id),
    events: document,
  };
  const detach = pageMedia().attach(setting);

  return {
    ...stage,
    serve: (fileId, blob) => void served.set(fileId, blob),
    fail: (fileId, failure) => void failures.set(fileId, failure),
    hold(fileId) {
      let release = () => undefined as void;
      held.set(fileId, new Promise<void>((resolve) => (release = resolve)));
      return () => {
        held.delete(fileId);
        release();
      };
    },
    detach() {
      pageMedia().emptyCaches();
      detach();
    },
  };
}
