// A video in a message: a button that loads it, then the player; only the most recently loaded
// video stays loaded, the others go back to their button.
import { useState } from "preact/hooks";
import type { MediaFile } from "../../app";
import { pageMedia, sizeText } from "../../app";
import { t } from "../i18n";
import { percentOf } from "./clock";
import { MediaIcon } from "./icons";
import { useObjectUrl } from "./object-url";

type Loading = { kind: "idle" } | { kind: "loading"; percent: number } | { kind: "failed"; problem: string | null };

export function VideoView(props: { file: MediaFile }) {
  const { file } = props;
  const media = pageMedia();
  const [loading, setLoading] = useState<Loading>({ kind: "idle" });
  const [saving, setSaving] = useState(false);
  const loaded = media.loadedVideo.value;
  const url = useObjectUrl(loaded?.fileId === file.fileId ? loaded.blob : null);
  const style = file.w && file.h ? { aspectRatio: `${file.w} / ${file.h}` } : undefined;

  const play = () => {
    setLoading({ kind: "loading", percent: 0 });
    media
      .loadVideo(file, (done, count) => setLoading({ kind: "loading", percent: percentOf(done, count) }))
      .then(
        () => setLoading({ kind: "idle" }),
        (failure: unknown) => setLoading({ kind: "failed", problem: media.failureText(failure, "") || null }),
      );
  };
  const save = () => {
    setSaving(true);
    media.saveFile(file).then(
      () => setSaving(false),
      (failure: unknown) => {
        setSaving(false);
        setLoading({ kind: "failed", problem: media.failureText(failure, "") || null });
      },
    );
  };

  return (
    <div class="media-video" style={style}>
      {url ? (
        <video class="media-video-player" src={url} controls autoPlay playsInline aria-label={t("Video")} />
      ) : loading.kind === "loading" ? (
        <span role="status" class="media-note">
          {t("Loading {percent}%", { percent: loading.percent })}
        </span>
      ) : (
        <>
          {loading.kind === "failed" && (
            <span role="alert" class="media-problem">
              {loading.problem ? t(loading.problem) : t("Could not load this video.")}
            </span>
          )}
          <button type="button" class="media-chip" onClick={play}>
            <MediaIcon name="play" />
            {t("Play video ({size})", { size: sizeText(file.size) })}
          </button>
        </>
      )}
      <button type="button" class="media-video-save" aria-label={t("Download video")} title={t("Download video")} disabled={saving} onClick={save}>
        <MediaIcon name="download" />
      </button>
    </div>
  );
}
