import type { OldChatsPrompt } from "../../app";
import { Button } from "../components";
import { t } from "../i18n";
import "./signin.css";
import { UnlockFormView } from "./unlock-form";

/** Above the chats of a device without the history key: the unlock form, or "Sync now" once folded away. */
export function OldChatsPromptView(props: { prompt: OldChatsPrompt }) {
  const { prompt } = props;
  if (!prompt.shown.value) return null;
  const form = prompt.form.value;
  return (
    <section class="old-chats" aria-labelledby="old-chats-title">
      <h2 id="old-chats-title">{t("Old chats")}</h2>
      <p>{t("They sync after a device where you’re logged in approves this one.")}</p>
      {form ? <UnlockFormView form={form} laterLabel={t("Cancel")} /> : <Button onClick={() => prompt.syncNow()}>{t("Sync now")}</Button>}
    </section>
  );
}
