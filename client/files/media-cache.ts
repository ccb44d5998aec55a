// The page's in-memory copies of downloaded media: photos and voice notes by file id, and the
// downloads in flight, which every caller of the same file shares. A failed download leaves
// nothing behind, so the next attempt downloads again.
import type { Attachment } from "../messaging/content";
import { isImageKind } from "./kinds";
import type { TransferProgress } from "./transfer";

export type StartDownload = (onProgress: TransferProgress) => Promise<Blob>;

/** Downloads in flight by file id; a second caller joins the first and hears its progress too. */
export class SharedDownloads {
  private readonly running = new Map<string, { result: Promise<Blob>; listeners: Set<TransferProgress> }>();

  run(fileId: string, start: StartDownload, onProgress?: TransferProgress): Promise<Blob> {
    const joined = this.running.get(fileId);
    if (joined) {
      if (onProgress) joined.listeners.add(onProgress);
      return joined.result;
    }
    const listeners = new Set<TransferProgress>(onProgress ? [onProgress] : []);
    const result = start((done, count) => listeners.forEach((listener) => listener(done, count))).finally(() => this.running.delete(fileId));
    this.running.set(fileId, { result, listeners });
    return result;
  }
}

/** Blobs by file id, each downloaded once; emptied as a whole. */
export class BlobCache {
  private readonly blobs = new Map<string, Blob>();
  private readonly downloads = new SharedDownloads();
  // A download that began before the cache was emptied must not put its blob back.
  private generation = 0;

  get(fileId: string, start: StartDownload, onProgress?: TransferProgress): Promise<Blob> {
    const cached = this.blobs.get(fileId);
    if (cached) return Promise.resolve(cached);
    const generation = this.generation;
    return this.downloads.run(
      fileId,
      async (progress) => {
        const blob = await start(progress);
        if (generation === this.generation) this.blobs.set(fileId, blob);
        return blob;
      },
      onProgress,
    );
  }

  peek(fileId: string): Blob | undefined {
    return this.blobs.get(fileId);
  }

  put(fileId: string, blob: Blob): void {
    this.blobs.set(fileId, blob);
  }

  clear(): void {
    this.generation++;
    this.blobs.clear();
  }
}

export class MediaCaches {
  readonly photos = new BlobCache();
  readonly voices = new BlobCache();
  /** Videos are kept by the screens (one at a time); only their downloads are shared here. */
  readonly videos = new SharedDownloads();

  /** A sent photo (not view-once, stickers included) or voice note, under its new file id. */
  rememberSent(file: Pick<Attachment, "fileId" | "kind" | "once" | "voice">, data: Blob): void {
    if (isImageKind(file.kind) && !file.once) this.photos.put(file.fileId, data);
    else if (file.voice) this.voices.put(file.fileId, data);
  }

  empty(): void {
    this.photos.clear();
    this.voices.clear();
  }
}

/** The page's media caches; they live until the page is reloaded, the files are deleted or the vault locks. */
export const mediaCaches = new MediaCaches();
