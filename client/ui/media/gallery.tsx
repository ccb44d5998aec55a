// A chat's media for its information panel: the photos as a grid of thumbnails that open the
// viewer, or the files as cards.
import { useState } from "preact/hooks";
import { pageMedia } from "../../app";
import { t } from "../i18n";
import { FileCard } from "./file-card";
import { PhotoView } from "./photo";
import { PhotoViewer } from "./viewer";

export function MediaGallery(props: { chatId: string; show: "photos" | "files" }) {
  const media = pageMedia();
  const [open, setOpen] = useState<number | null>(null);
  const { photos, files } = media.gallery(props.chatId);

  if (props.show === "files") {
    if (files.length === 0) return <p class="media-empty">{t("No files yet.")}</p>;
    return (
      <ul class="media-gallery-files" aria-label={t("Files")}>
        {files.map((item) => (
          <li key={item.file.fileId}>
            <FileCard file={item.file} />
          </li>
        ))}
      </ul>
    );
  }
  if (photos.length === 0) return <p class="media-empty">{t("No photos yet.")}</p>;
  return (
    <>
      <ul class="media-gallery-photos" aria-label={t("Photos")}>
        {photos.map((item, index) => (
          <li key={item.file.fileId}>
            <PhotoView file={item.file} fill onOpen={() => setOpen(index)} />
          </li>
        ))}
      </ul>
      {open !== null && (
        <PhotoViewer
          photos={photos.map((item) => ({ key: item.file.fileId, load: () => media.loadPhoto(item.file) }))}
          start={open}
          onClose={() => setOpen(null)}
          onSave={(index) => void media.saveFile(photos[index]!.file).catch(() => undefined)}
        />
      )}
    </>
  );
}
