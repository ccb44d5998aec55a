// Photos in a message: one photo, an album laid out in rows, spoiler and view-once photos.
import { useState } from "preact/hooks";
import type { MediaFile, MessageMedia } from "../../app";
import { albumRows, sizeText } from "../../app";
import { t } from "../i18n";
import { useObjectUrl } from "./object-url";
import { usePhoto } from "./photo-load";

/** The shape a photo keeps while it loads, from the sizes the message announced. */
function aspect(file: MediaFile): string | undefined {
  return file.w && file.h ? `${file.w} / ${file.h}` : undefined;
}

/** A photo as its message shows it; `onOpen` opens the viewer on it. */
export function PhotoView(props: { file: MediaFile; onOpen: () => void; fill?: boolean }) {
  const { file } = props;
  const { state, load } = usePhoto(file);
  const [revealed, setRevealed] = useState(false);
  const url = useObjectUrl(state.kind === "ready" ? state.blob : null);
  const style = props.fill ? undefined : { aspectRatio: aspect(file) };

  if (state.kind !== "ready" || !url) {
    return (
      <div class="media-photo media-photo-waiting" style={style}>
        {state.kind === "loading" ? (
          <span role="status" class="media-note">
            {t("Loading photo")}
          </span>
        ) : (
          <>
            {state.kind === "failed" && (
              <span role="alert" class="media-problem">
                {state.problem ? t(state.problem) : t("Could not load this photo.")}
              </span>
            )}
            <button type="button" class="media-chip" onClick={load}>
              {t("Load photo ({size})", { size: sizeText(file.size) })}
            </button>
          </>
        )}
      </div>
    );
  }
  if (file.spoiler && !revealed) {
    return (
      <button
        type="button"
        class="media-photo media-spoiler"
        style={style}
        aria-label={t("Spoiler photo, tap to show")}
        onClick={() => setRevealed(true)}
      >
        <img src={url} alt="" draggable={false} />
        <span class="media-spoiler-label" aria-hidden="true">
          {t("Spoiler")}
        </span>
      </button>
    );
  }
  return (
    <button type="button" class="media-photo" style={style} aria-label={t("Open photo")} onClick={props.onOpen}>
      <img src={url} alt="" draggable={false} />
    </button>
  );
}

/** Several photos of one message, in rows of the album layout; `onOpen` gets the photo's index. */
export function AlbumView(props: { files: readonly MediaFile[]; onOpen: (index: number) => void }) {
  let next = 0;
  const rows = albumRows(props.files.length).map((count) => {
    const start = next;
    next += count;
    return props.files.slice(start, next).map((file, i) => ({ file, index: start + i }));
  });
  return (
    <div role="group" class="media-album" aria-label={t("Album of {n} photos", { n: props.files.length })}>
      {rows.map((row, r) => (
        <div key={r} class="media-album-row">
          {row.map(({ file, index }) => (
            <PhotoView key={file.fileId} file={file} fill onOpen={() => props.onOpen(index)} />
          ))}
        </div>
      ))}
    </div>
  );
}

/** A view-once photo: the sender only sees that it was one; the receiver opens it once. */
export function ViewOncePhoto(props: { media: MessageMedia; onOpen: () => void }) {
  if (props.media.mine) {
    return <div class="media-once">{t("View-once photo")}</div>;
  }
  return (
    <button type="button" class="media-once media-once-open" onClick={props.onOpen}>
      {t("Open view-once photo")}
    </button>
  );
}
