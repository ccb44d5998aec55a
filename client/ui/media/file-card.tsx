// Any other file in a message: its name, size and type, and "Download", which saves it through the host.
import { useState } from "preact/hooks";
import type { MediaFile } from "../../app";
import { pageMedia, sizeText } from "../../app";
import { t } from "../i18n";
import { percentOf } from "./clock";
import { MediaIcon } from "./icons";

type Saving = { kind: "idle" } | { kind: "saving"; percent: number | null } | { kind: "failed"; problem: string | null };

/** "pdf", "zip", or whatever the kind names after "/". */
const typeLabel = (file: MediaFile): string => file.kind.slice(file.kind.indexOf("/") + 1);

export function FileCard(props: { file: MediaFile }) {
  const { file } = props;
  const media = pageMedia();
  const [saving, setSaving] = useState<Saving>({ kind: "idle" });

  const download = () => {
    setSaving({ kind: "saving", percent: null });
    media
      .saveFile(file, (done, count) => setSaving({ kind: "saving", percent: percentOf(done, count) }))
      .then(
        () => setSaving({ kind: "idle" }),
        (failure: unknown) => setSaving({ kind: "failed", problem: media.failureText(failure, "") || null }),
      );
  };

  return (
    <div role="group" class="media-file" aria-label={file.name}>
      <span class="media-file-icon" aria-hidden="true">
        <MediaIcon name="file" />
        <span class="media-file-type">{typeLabel(file)}</span>
      </span>
      <span class="media-file-text">
        <span class="media-file-name" dir="auto">
          {file.name}
        </span>
        <span class="media-file-size">{sizeText(file.size)}</span>
        {saving.kind === "failed" && (
          <span role="alert" class="media-problem">
            {saving.problem ? t(saving.problem) : t("Download failed. Try again.")}
          </span>
        )}
      </span>
      {saving.kind === "saving" ? (
        <span role="status" class="media-file-progress">
          {saving.percent === null ? t("Downloading…") : t("Downloading {percent}%", { percent: saving.percent })}
        </span>
      ) : (
        <button type="button" class="media-chip" onClick={download}>
          <MediaIcon name="download" />
          {t("Download")}
        </button>
      )}
    </div>
  );
}
