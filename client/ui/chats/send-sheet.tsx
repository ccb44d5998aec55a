// The send sheet of the chosen files: their order (drag, or Alt with the arrow keys), removal,
// more files, the photo options, the caption, and "Sending {percent}%" while they go out.
import { useEffect, useMemo, useState } from "preact/hooks";
import type { ChatsApp, ChosenFile } from "../../app";
import { sheetKind, sizeText } from "../../app";
import { Button, Dialog, ErrorLine, IconButton, Select } from "../components";
import { formatNumber, t, textDirection } from "../i18n";
import { pickFiles } from "./composer";

function Thumbnail(props: { file: ChosenFile }) {
  const { file } = props;
  const url = useMemo(() => (file.kind.startsWith("image/") ? URL.createObjectURL(file.prepared.data) : null), [file]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  if (url) return <img class="sheet-thumb" src={url} alt="" />;
  return <span class="sheet-thumb sheet-thumb-file">{file.name.slice(file.name.lastIndexOf(".") + 1)}</span>;
}

export function SendSheet(props: { app: ChatsApp }) {
  const composer = props.app.composer;
  const files = composer.files.value;
  const options = composer.options.value;
  const progress = composer.progress.value;
  const sending = progress !== null;
  const [dragged, setDragged] = useState<string | null>(null);
  const photos = files.some((f) => f.kind.startsWith("image/"));
  const title = sheetKind(files) === "media" ? t("{n} Media", { n: formatNumber(files.length) }) : t("{n} Files", { n: formatNumber(files.length) });

  const move = (event: KeyboardEvent, file: ChosenFile) => {
    if (!event.altKey || (event.key !== "ArrowLeft" && event.key !== "ArrowRight")) return;
    event.preventDefault();
    const towardsEnd = (event.key === "ArrowRight") === (textDirection() === "ltr");
    composer.moveFile(file.id, towardsEnd ? 1 : -1);
  };

  return (
    <Dialog
      title={title}
      onClose={() => composer.clearFiles()}
      actions={
        <>
          <Button disabled={sending} onClick={() => pickFiles((chosen) => void composer.addFiles(chosen))}>
            {t("Add more")}
          </Button>
          <Button variant="primary" disabled={sending} onClick={() => void composer.send()}>
            {sending ? t("Sending {percent}%", { percent: formatNumber(Math.floor(progress * 100)) }) : t("Send")}
          </Button>
        </>
      }
    >
      <form
        class="sheet"
        aria-label={t("Send files")}
        onSubmit={(event) => {
          event.preventDefault();
          void composer.send();
        }}
      >
        <ul class="sheet-files">
          {files.map((file) => (
            <li
              key={file.id}
              class="sheet-file"
              draggable={!sending}
              tabIndex={0}
              aria-label={file.name}
              onKeyDown={(event) => move(event, file)}
              onDragStart={() => setDragged(file.id)}
              onDragOver={(event) => event.preventDefault()}
              onDrop={(event) => {
                event.preventDefault();
                if (!dragged || dragged === file.id) return;
                const from = files.findIndex((f) => f.id === dragged);
                const to = files.findIndex((f) => f.id === file.id);
                for (let i = 0; i < Math.abs(to - from); i++) composer.moveFile(dragged, to > from ? 1 : -1);
                setDragged(null);
              }}
            >
              <Thumbnail file={file} />
              <span class="sheet-file-name" dir="auto">
                {file.name}
              </span>
              <span class="sheet-file-size">{sizeText(file.size)}</span>
              <IconButton
                label={t("Remove {name}", { name: file.name })}
                icon="close"
                disabled={sending}
                onClick={() => composer.removeFile(file.id)}
              />
            </li>
          ))}
        </ul>
        {photos && (
          <fieldset class="sheet-options" disabled={sending}>
            <legend>{t("Photo options")}</legend>
            <Select
              label={t("Photo quality")}
              value={options.quality}
              options={[
                { value: "standard", label: t("Standard") },
                { value: "hd", label: t("HD") },
                { value: "file", label: t("Original file") },
              ]}
              onValue={(quality) => composer.setOptions({ quality: quality as typeof options.quality })}
            />
            {options.quality !== "file" && (
              <>
                <label class="sheet-check">
                  <input
                    type="checkbox"
                    checked={options.spoiler}
                    onChange={(event) => composer.setOptions({ spoiler: event.currentTarget.checked })}
                  />
                  {t("Spoiler")}
                </label>
                <label class="sheet-check">
                  <input type="checkbox" checked={options.once} onChange={(event) => composer.setOptions({ once: event.currentTarget.checked })} />
                  {t("View once")}
                </label>
              </>
            )}
          </fieldset>
        )}
        <ErrorLine message={composer.error.value && t(composer.error.value.text, composer.error.value.values)} />
        <label class="visually-hidden" for="sheet-caption">
          {t("Add a caption…")}
        </label>
        <textarea
          id="sheet-caption"
          class="composer-text sheet-caption"
          dir="auto"
          rows={2}
          autofocus
          placeholder={t("Add a caption…")}
          value={composer.text.value}
          disabled={sending}
          onInput={(event) => composer.setText(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
              event.preventDefault();
              void composer.send();
            }
          }}
        />
      </form>
    </Dialog>
  );
}
