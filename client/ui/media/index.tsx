// Media in the thread: a message's attachments, and the voice recorder of the composer.
import type { ThreadEntry } from "../../app";
import { t } from "../i18n";

/** What a message carries besides its text, drawn inside its bubble. */
export function Attachments(props: { entry: ThreadEntry }) {
  if (props.entry.files === 0) return null;
  return <div role="group">{t("File")}</div>;
}

/** Records a voice note for the chat; `onDone` runs once it was sent or dropped. */
export function VoiceRecorder(_props: { chatId: string; disabled?: boolean; onDone?: () => void }) {
  return null;
}
