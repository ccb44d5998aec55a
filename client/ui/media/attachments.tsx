// A message's files as its bubble shows them, and the photo viewer they open.
import { useState } from "preact/hooks";
import type { MediaFile, MessageMedia, ThreadEntry } from "../../app";
import { mediaBlocks, pageMedia } from "../../app";
import { FileCard } from "./file-card";
import { AlbumView, PhotoView, ViewOncePhoto } from "./photo";
import { VideoView } from "./video";
import type { ViewerPhoto } from "./viewer";
import { PhotoViewer } from "./viewer";
import { VoicePlayer } from "./voice-player";

interface Viewing {
  photos: ViewerPhoto[];
  start: number;
  /** The photos to save by index; none for a view-once photo. */
  files: readonly MediaFile[] | null;
}

const isPhoto = (file: MediaFile): boolean => file.kind.startsWith("image/");

export function Attachments(props: { entry: ThreadEntry }) {
  const media = pageMedia();
  const [viewing, setViewing] = useState<Viewing | null>(null);
  const [viewedOnce, setViewedOnce] = useState<MessageMedia | null>(null);
  const found = media.messageMedia(props.entry.id);
  if (!found) return null;

  const photos = found.files.filter((f) => isPhoto(f) && !f.once);
  const openPhoto = (file: MediaFile) =>
    setViewing({
      photos: photos.map((p) => ({ key: p.fileId, load: () => media.loadPhoto(p) })),
      start: photos.indexOf(file),
      files: photos,
    });
  const openOnce = (file: MediaFile) => {
    setViewedOnce(null);
    setViewing({ photos: [{ key: file.fileId, load: () => media.openViewOnce(file) }], start: 0, files: null });
  };
  const close = () => {
    setViewing(null);
    // A view-once photo that was shown is gone for this user once the viewer closes.
    if (viewedOnce) void media.viewedOnce(viewedOnce).catch(() => undefined);
  };

  return (
    <div class="media-attachments">
      {mediaBlocks(found.files).map((block) => {
        switch (block.kind) {
          case "album":
            return <AlbumView key="album" files={block.files} onOpen={(index) => openPhoto(block.files[index]!)} />;
          case "photo":
            return block.file.once ? (
              <ViewOncePhoto key={block.file.fileId} media={found} onOpen={() => openOnce(block.file)} />
            ) : (
              <PhotoView key={block.file.fileId} file={block.file} onOpen={() => openPhoto(block.file)} />
            );
          case "video":
            return <VideoView key={block.file.fileId} file={block.file} />;
          case "voice":
            return <VoicePlayer key={block.file.fileId} file={block.file} />;
          case "file":
            return <FileCard key={block.file.fileId} file={block.file} />;
        }
      })}
      {viewing && (
        <PhotoViewer
          photos={viewing.photos}
          start={viewing.start}
          onClose={close}
          onSave={viewing.files ? (index) => void media.saveFile(viewing.files![index]!).catch(() => undefined) : undefined}
          onShown={viewing.files ? undefined : () => setViewedOnce(found)}
        />
      )}
    </div>
  );
}
