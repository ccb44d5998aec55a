// The full-screen photo viewer: one photo at a time, moved through by buttons, arrow keys and
// swipes (all mirrored in right-to-left pages), closed by Escape or a click outside the photo.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { pageMedia } from "../../app";
import { IconButton } from "../components";
import { tabbables } from "../components/focus";
import { formatNumber, t } from "../i18n";
import { MediaIcon } from "./icons";
import { useObjectUrl } from "./object-url";

export interface ViewerPhoto {
  /** Identifies the photo among the others. */
  key: string;
  load: () => Promise<Blob>;
}

export interface PhotoViewerProps {
  photos: readonly ViewerPhoto[];
  start: number;
  onClose: () => void;
  /** Saves the photo at this index; without it there is no "Download". */
  onSave?: (index: number) => void;
  /** The photo at this index was shown. */
  onShown?: (index: number) => void;
}

const SWIPE_PX = 50;

type Shown = { kind: "loading" } | { kind: "ready"; blob: Blob } | { kind: "failed"; problem: string | null };

function useViewerPhoto(photo: ViewerPhoto | undefined): Shown {
  const [shown, setShown] = useState<Shown>({ kind: "loading" });
  useEffect(() => {
    if (!photo) return;
    let current = true;
    setShown({ kind: "loading" });
    photo.load().then(
      (blob) => current && setShown({ kind: "ready", blob }),
      (failure: unknown) => current && setShown({ kind: "failed", problem: pageMedia().failureText(failure, "") || null }),
    );
    return () => void (current = false);
  }, [photo?.key]);
  return shown;
}

export function PhotoViewer(props: PhotoViewerProps) {
  const { photos, onClose } = props;
  const [index, setIndex] = useState(() => Math.min(Math.max(props.start, 0), photos.length - 1));
  const ref = useRef<HTMLDialogElement>(null);
  const swipe = useRef<{ x: number; y: number } | null>(null);
  const shown = useViewerPhoto(photos[index]);
  const url = useObjectUrl(shown.kind === "ready" ? shown.blob : null);
  const several = photos.length > 1;

  useLayoutEffect(() => {
    const dialog = ref.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialog.showModal();
    tabbables(dialog)[0]?.focus();
    return () => {
      dialog.close();
      opener?.focus();
    };
  }, []);

  useEffect(() => {
    if (shown.kind === "ready") props.onShown?.(index);
  }, [shown.kind, index]);

  const move = (step: number) => setIndex((i) => Math.min(Math.max(i + step, 0), photos.length - 1));
  const rtl = () => ref.current !== null && getComputedStyle(ref.current).direction === "rtl";

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      // The arrow toward the reading direction's end goes to the next photo.
      move((event.key === "ArrowRight") !== rtl() ? 1 : -1);
    } else if (event.key === "Tab") {
      const reachable = tabbables(ref.current!);
      const first = reachable[0];
      const last = reachable[reachable.length - 1];
      if (!first || !last) return;
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    }
  };

  const onPointerDown = (event: PointerEvent) => {
    swipe.current = { x: event.clientX, y: event.clientY };
  };
  const onPointerUp = (event: PointerEvent) => {
    const from = swipe.current;
    swipe.current = null;
    if (!from) return;
    const dx = event.clientX - from.x;
    if (Math.abs(dx) >= SWIPE_PX && Math.abs(dx) > Math.abs(event.clientY - from.y)) {
      // Swiping the photo away toward the start brings the next one in.
      move(dx < 0 !== rtl() ? 1 : -1);
    } else if (
      event.target instanceof Element &&
      (event.target === event.currentTarget || event.target.matches(".media-viewer-body, .media-viewer-stage"))
    ) {
      onClose();
    }
  };

  return (
    <dialog
      ref={ref}
      class="media-viewer"
      aria-modal="true"
      aria-label={t("Photo")}
      onKeyDown={onKeyDown}
      onCancel={(event) => event.preventDefault()}
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
    >
      <header class="media-viewer-bar" onPointerUp={(event) => event.stopPropagation()}>
        {several && (
          <span class="media-viewer-count" aria-live="polite">
            {t("{n} of {total}", { n: formatNumber(index + 1), total: formatNumber(photos.length) })}
          </span>
        )}
        <span class="media-viewer-actions">
          {props.onSave && (
            <button type="button" class="media-viewer-button" onClick={() => props.onSave?.(index)}>
              <MediaIcon name="download" />
              {t("Download")}
            </button>
          )}
          <IconButton label={t("Close")} icon="close" onClick={onClose} />
        </span>
      </header>
      <div class="media-viewer-body">
        {several && (
          <button
            type="button"
            class="media-viewer-step"
            aria-label={t("Previous photo")}
            disabled={index === 0}
            onPointerUp={(event) => event.stopPropagation()}
            onClick={() => move(-1)}
          >
            <MediaIcon name="previous" />
          </button>
        )}
        <div class="media-viewer-stage">
          {shown.kind === "ready" && url ? (
            <img class="media-viewer-photo" src={url} alt={t("Photo")} draggable={false} />
          ) : shown.kind === "failed" ? (
            <span role="alert" class="media-viewer-note">
              {shown.problem ? t(shown.problem) : t("Could not load this photo.")}
            </span>
          ) : (
            <span role="status" class="media-viewer-note">
              {t("Loading photo")}
            </span>
          )}
        </div>
        {several && (
          <button
            type="button"
            class="media-viewer-step"
            aria-label={t("Next photo")}
            disabled={index === photos.length - 1}
            onPointerUp={(event) => event.stopPropagation()}
            onClick={() => move(1)}
          >
            <MediaIcon name="next" />
          </button>
        )}
      </div>
    </dialog>
  );
}
