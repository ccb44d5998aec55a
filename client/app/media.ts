// What the screens use of media: a message's files, photos, voice notes and videos loaded through
// the page's caches, files saved through the host, view-once photos, voice notes recorded and
// sent, one player at a time, the media preferences, the message sounds and the in-app banner.
// One per page, since its caches are; the chats application attaches the engine once it runs.
import type { ReadonlySignal, Signal } from "@preact/signals";
import { computed, signal } from "@preact/signals";
import { attachmentUpload } from "../files/attachment-upload";
import { BadFile, NotAllowed } from "../files/errors";
import { mediaCaches } from "../files/media-cache";
import type { PreparedAttachment } from "../files/prepare";
import type { SoundId, SoundPlayer } from "../files/sounds";
import { createSoundPlayer, pageAudioOutput } from "../files/sounds";
import type { TransferProgress } from "../files/transfer";
import type { RecordingWatch, VoiceRecording } from "../files/voice-recorder";
import { startVoiceRecording } from "../files/voice-recorder";
import type { Attachment } from "../messaging/content";
import type { Messaging } from "../messaging/engine";
import { NotInChatYet, SendRefused, UnknownDevice } from "../messaging/errors";
import type { Chat, HistoryEntry } from "../messaging/types";
import type { HostBridge } from "../platform/host/bridge";
import type { NotificationPreview } from "../platform/host/notices";
import type { RecordStore } from "../platform/store/vault";
import type { DevicePrefs } from "./device-prefs";
import { readDevicePrefs } from "./device-prefs";
import { notSent } from "./texts";

export { albumRows, mediaBlocks, type MediaBlock } from "../files/album";
export { sizeText } from "../files/names";
export { decodeWave, playerBarHeight, recordingBarHeight } from "../files/waveform";
export type { Attachment as MediaFile } from "../messaging/content";
export type { VoiceRecording } from "../files/voice-recorder";
export type { PreparedAttachment as VoiceNote } from "../files/prepare";

/** Photos up to this size download by themselves when `autoPhotos` is on. */
export const AUTO_PHOTO_BYTES = 8_388_608;
const BANNER_MS = 5_000;

export type MediaPrefKey = "autoPhotos" | "inApp" | "reactions" | "badgeMuted" | "sound";

/** The files of one message of the open chat. */
export interface MessageMedia {
  chatId: string;
  messageId: string;
  mine: boolean;
  files: readonly Attachment[];
}

export interface GalleryItem {
  messageId: string;
  at: number;
  file: Attachment;
}

/** A new message that deserved attention while the window showed something else. */
export interface Banner {
  chatId: string;
  /** The chat's title; null when notifications show nothing ("New message"). */
  title: string | null;
  body: string | null;
}

export interface LoadedVideo {
  fileId: string;
  blob: Blob;
}

/** What the media screens read of the chats, and do through the engine and the host. */
export interface MediaSetting {
  engine: Pick<Messaging, "files" | "archive" | "sender" | "runtime" | "onForgetDecrypted">;
  bridge: Pick<HostBridge, "saveDownload">;
  vault: Pick<RecordStore, "update">;
  /** The in-memory copy of the device preferences, which the chats read too. */
  prefs: Signal<DevicePrefs>;
  openChatId(): string | null;
  chat(chatId: string): Chat | null;
  entries(chatId: string): readonly HistoryEntry[];
  isMine(userId: string): boolean;
  /** A sent message, for the thread to show before the engine's event arrives. */
  sent(entry: HistoryEntry): void;
  openChat(chatId: string): void;
  /** Where the page's pointer and key presses arrive (audio may start only during one). */
  events: EventTarget;
}

export interface MediaApp {
  readonly prefs: ReadonlySignal<DevicePrefs>;
  /** Changes one preference at once, then writes it to the vault under its write lock. */
  setMediaPref<K extends MediaPrefKey>(key: K, value: DevicePrefs[K]): Promise<void>;
  messageMedia(messageId: string): MessageMedia | null;
  /** A chat's photos and files among its loaded messages, the newest first. */
  gallery(chatId: string): { photos: GalleryItem[]; files: GalleryItem[] };
  /** A photo loads by itself: `autoPhotos` on, at most 8 MiB, not view-once. */
  loadsByItself(file: Attachment): boolean;
  loadPhoto(file: Attachment): Promise<Blob>;
  /** A photo already in the cache, to draw at once. */
  cachedPhoto(file: Attachment): Blob | undefined;
  loadVoice(file: Attachment): Promise<Blob>;
  /** The one video kept loaded; loading another puts the previous back to its button. */
  readonly loadedVideo: ReadonlySignal<LoadedVideo | null>;
  loadVideo(file: Attachment, onProgress?: TransferProgress): Promise<void>;
  /** Downloads (sharing a video's running load) and hands the file to the host to save. */
  saveFile(file: Attachment, onProgress?: TransferProgress): Promise<boolean>;
  /** A view-once photo, downloaded without keeping a copy. */
  openViewOnce(file: Attachment): Promise<Blob>;
  /** The viewed view-once photo's message goes away for this user. */
  viewedOnce(media: MessageMedia): Promise<void>;
  /** The text of a failed load: the file's own complaint, else `fallback`. */
  failureText(failure: unknown, fallback: string): string;
  /** Makes `stop` the one playing player; the previous one stops. Answers the release. */
  claimPlayback(stop: () => void): () => void;
  startRecording(watch: RecordingWatch): Promise<VoiceRecording>;
  /** Sends a recorded voice note to the chat; null when sent, else why not. */
  sendVoice(chatId: string, note: PreparedAttachment): Promise<string | null>;
  playSound(id: SoundId, preview?: boolean): void;
  unlockAudio(): void;
  readonly banner: ReadonlySignal<Banner | null>;
  openBanner(): void;
  dismissBanner(): void;
  /** A new message got a system notification (`shown`) or not: the sound, and the banner when in-app notices are on. */
  attend(notice: { chatId: string; title: string; body: string; preview: NotificationPreview }, shown: boolean): void;
  /** Empties the photo and voice caches and stops playback ("Delete all files", a locked vault). */
  emptyCaches(): void;
  /** Takes the chats application's engine and read models; answers the detach. */
  attach(setting: MediaSetting): () => void;
}

function sendFailureText(failure: unknown): string {
  if (failure instanceof NotInChatYet || failure instanceof UnknownDevice || failure instanceof SendRefused || failure instanceof NotAllowed)
    return failure.message;
  return notSent;
}

export function createMediaApp(sounds: SoundPlayer = createSoundPlayer(pageAudioOutput)): MediaApp {
  let setting: MediaSetting | null = null;
  const ownPrefs = signal<DevicePrefs>(readDevicePrefs({}));
  const loadedVideo = signal<LoadedVideo | null>(null);
  const banner = signal<Banner | null>(null);
  let bannerTimer: ReturnType<typeof setTimeout> | null = null;
  let playing: (() => void) | null = null;
  // The chats share their preferences signal once attached; until then this copy stands in.
  const prefsSource = signal<Signal<DevicePrefs>>(ownPrefs);
  const prefs = computed(() => prefsSource.value.value);

  const engine = () => {
    if (!setting) throw new Error("media: not attached");
    return setting.engine;
  };
  const download = (file: Attachment, onProgress?: TransferProgress) => engine().files.downloadFile(file, onProgress);

  const stopPlayback = () => {
    const stop = playing;
    playing = null;
    stop?.();
  };

  const hideBanner = () => {
    if (bannerTimer !== null) clearTimeout(bannerTimer);
    bannerTimer = null;
    banner.value = null;
  };

  const app: MediaApp = {
    prefs,
    async setMediaPref(key, value) {
      const source = prefsSource.peek();
      source.value = { ...source.value, [key]: value };
      await setting?.vault.update((record) => ({ record: { ...record, prefs: { ...record.prefs, [key]: value } }, result: undefined }));
    },
    messageMedia(messageId) {
      const chatId = setting?.openChatId();
      if (!setting || !chatId) return null;
      const entry = setting.entries(chatId).find((e) => e.messageId === messageId && e.op === undefined);
      if (!entry?.files?.length) return null;
      return { chatId, messageId, mine: setting.isMine(entry.from), files: entry.files };
    },
    gallery(chatId) {
      const photos: GalleryItem[] = [];
      const files: GalleryItem[] = [];
      for (const entry of [...(setting?.entries(chatId) ?? [])].reverse()) {
        for (const file of entry.files ?? []) {
          if (file.once) continue;
          (file.kind.startsWith("image/") ? photos : files).push({ messageId: entry.messageId, at: entry.at, file });
        }
      }
      return { photos, files };
    },
    loadsByItself: (file) => prefs.value.autoPhotos && file.size <= AUTO_PHOTO_BYTES && !file.once,
    loadPhoto: (file) => mediaCaches.photos.get(file.fileId, (progress) => download(file, progress)),
    cachedPhoto: (file) => mediaCaches.photos.peek(file.fileId),
    loadVoice: (file) => mediaCaches.voices.get(file.fileId, (progress) => download(file, progress)),
    loadedVideo,
    async loadVideo(file, onProgress) {
      const blob = await mediaCaches.videos.run(file.fileId, (progress) => download(file, progress), onProgress);
      loadedVideo.value = { fileId: file.fileId, blob };
    },
    async saveFile(file, onProgress) {
      const loaded = loadedVideo.value;
      const blob =
        loaded?.fileId === file.fileId
          ? loaded.blob
          : file.kind.startsWith("video/")
            ? await mediaCaches.videos.run(file.fileId, (progress) => download(file, progress), onProgress)
            : file.kind.startsWith("image/") && !file.once
              ? await app.loadPhoto(file)
              : await download(file, onProgress);
      if (!setting) return false;
      return setting.bridge.saveDownload(blob, file.name);
    },
    openViewOnce: (file) => download(file),
    async viewedOnce(media) {
      await engine().archive.deleteFromArchive(media.chatId, [media.messageId]);
    },
    failureText: (failure, fallback) => (failure instanceof BadFile ? failure.message : fallback),
    claimPlayback(stop) {
      if (playing !== stop) stopPlayback();
      playing = stop;
      return () => {
        if (playing === stop) playing = null;
      };
    },
    startRecording: (watch) => startVoiceRecording(watch),
    async sendVoice(chatId, note) {
      const chat = setting?.chat(chatId);
      if (!setting || !chat) return notSent;
      const { engine: e } = setting;
      try {
        const sent = await e.sender.sendText(chat, "", [attachmentUpload(e.files, note)]);
        setting.sent(sent);
        return null;
      } catch (failure) {
        return sendFailureText(failure);
      }
    },
    playSound: (id, preview) => sounds.playSound(id, preview),
    unlockAudio: () => sounds.unlockAudio(),
    banner,
    openBanner() {
      const shown = banner.value;
      hideBanner();
      if (shown) setting?.openChat(shown.chatId);
    },
    dismissBanner: hideBanner,
    attend(notice, shown) {
      const { sound, inApp } = prefs.value;
      if (!shown && !inApp) return;
      sounds.playSound(sound);
      if (shown) return;
      hideBanner();
      const title = notice.preview === "hidden" ? null : notice.title;
      banner.value = { chatId: notice.chatId, title, body: notice.preview === "full" && notice.body !== "" ? notice.body : null };
      bannerTimer = setTimeout(hideBanner, BANNER_MS);
    },
    emptyCaches() {
      mediaCaches.empty();
      loadedVideo.value = null;
      stopPlayback();
    },
    attach(attached) {
      setting = attached;
      prefsSource.value = attached.prefs;
      const forget = attached.engine.onForgetDecrypted(() => {
        app.emptyCaches();
        hideBanner();
      });
      const unlock = () => sounds.unlockAudio();
      for (const type of ["pointerdown", "keydown"]) attached.events.addEventListener(type, unlock, { capture: true });
      return () => {
        forget();
        for (const type of ["pointerdown", "keydown"]) attached.events.removeEventListener(type, unlock, { capture: true });
        if (setting === attached) {
          setting = null;
          prefsSource.value = ownPrefs;
        }
      };
    },
  };
  return app;
}

let current: MediaApp | null = null;

/** The page's media, made on first use. */
export function pageMedia(): MediaApp {
  return (current ??= createMediaApp());
}
