// The composer of the open chat: the text (Enter sends, Shift+Enter a new line, Up edits the last
// own message, Escape ends a reply or edit), the reply or edit bar, files by picker, drop or paste,
// the voice recorder, and the send sheet once files are chosen.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ChatsApp, OfferedFile, SelectedChat } from "../../app";
import { ErrorLine, IconButton } from "../components";
import { t } from "../i18n";
import { VoiceRecorder } from "../media";
import { ChatIcon, ChatIconButton } from "./icons";
import { SendSheet } from "./send-sheet";

/** The files of a picker, a drop or a paste, in order. */
export const offered = (files: FileList | null | undefined): OfferedFile[] => Array.from(files ?? [], (file) => ({ data: file, name: file.name }));

/** Opens the system's file picker; `chosen` gets what the user picked. */
export function pickFiles(chosen: (files: OfferedFile[]) => void): void {
  const input = document.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.addEventListener("change", () => chosen(offered(input.files)));
  input.click();
}

const maxRows = 8;

export function Composer(props: { app: ChatsApp; chat: SelectedChat }) {
  const { app, chat } = props;
  const composer = app.composer;
  const text = composer.text.value;
  const reply = composer.reply.value;
  const editing = composer.editing.value;
  const files = composer.files.value;
  const field = useRef<HTMLTextAreaElement>(null);
  // A recording's bar takes the text field's place, as the text cannot be sent meanwhile.
  const [recording, setRecording] = useState(false);

  // The field grows with its text up to a few lines, then scrolls.
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.blockSize = "auto";
    const style = getComputedStyle(el);
    const borders = parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
    const tallest = (parseFloat(style.lineHeight) || 20) * maxRows + 16;
    const wanted = el.scrollHeight + borders;
    el.style.blockSize = `${Math.min(wanted, tallest)}px`;
    el.style.overflowY = wanted > tallest ? "auto" : "hidden";
  }, [text]);
  useEffect(() => {
    if (reply || editing) field.current?.focus();
  }, [reply?.id, editing?.id]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void composer.send();
    } else if (event.key === "ArrowUp" && !event.shiftKey && !event.altKey && composer.editLast()) {
      event.preventDefault();
    } else if (event.key === "Escape" && composer.cancel()) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  const waiting = composer.waiting.value;
  return (
    <div class="composer-area">
      {(reply || editing) && (
        <div class="composer-context">
          <ChatIcon name={editing ? "compose" : "reply"} />
          <span class="composer-context-text">
            <span class="composer-context-title">
              {editing ? t("Edit message") : t("Reply to {name}", { name: reply!.mine ? t("yourself") : reply!.author || t("Someone") })}
            </span>
            <span class="composer-context-quote" dir="auto">
              {editing ? editing.original : reply!.text}
            </span>
          </span>
          <IconButton label={editing ? t("Cancel editing") : t("Cancel reply")} icon="close" onClick={() => composer.cancel()} />
        </div>
      )}
      {waiting && <p class="composer-waiting">{t("Waiting for this device to join the chat…")}</p>}
      <ErrorLine message={composer.error.value && t(composer.error.value.text, composer.error.value.values)} />
      <form
        class={recording ? "composer composer-recording" : "composer"}
        onSubmit={(event) => {
          event.preventDefault();
          void composer.send();
        }}
      >
        <ChatIconButton
          label={t("Attach files")}
          icon="attach"
          disabled={editing !== null}
          onClick={() => pickFiles((chosen) => void composer.addFiles(chosen))}
        />
        <label class="visually-hidden" for="composer-text">
          {t("Message")}
        </label>
        <textarea
          id="composer-text"
          ref={field}
          class="composer-text"
          dir="auto"
          rows={1}
          placeholder={t("Write a message…")}
          value={files.length > 0 ? "" : text}
          disabled={files.length > 0}
          onInput={(event) => composer.setText(event.currentTarget.value)}
          onKeyDown={onKeyDown}
          onPaste={(event) => {
            const pasted = offered(event.clipboardData?.files);
            if (pasted.length === 0) return;
            event.preventDefault();
            void composer.addFiles(pasted);
          }}
        />
        {!editing && <VoiceRecorder chatId={chat.id} disabled={!composer.canRecord.value} onActive={setRecording} />}
        <button type="submit" class="icon-button composer-send" aria-label={editing ? t("Save") : t("Send")} title={editing ? t("Save") : t("Send")}>
          <ChatIcon name="send" />
        </button>
      </form>
      {files.length > 0 && <SendSheet app={app} />}
    </div>
  );
}
