import { useState } from "preact/hooks";
import type { RecoveryKeyActions } from "../../app";
import { Button } from "../components";
import { t } from "../i18n";
import "./signin.css";

/**
 * The recovery key right after it was made: large, with Copy and "Save as file", the warning that
 * it is shown only once, and the caller's action.
 */
export function RecoveryKeyPanel(props: { keyText: string; actions: RecoveryKeyActions; action: string; busy?: string | null; onDone: () => void }) {
  const [copied, setCopied] = useState(false);
  const groups = props.keyText.split("-");
  const copy = () =>
    void props.actions.copy(props.keyText).then(
      () => setCopied(true),
      () => undefined,
    );
  const save = () => void props.actions.saveAsFile(props.keyText, t("recovery key")).catch(() => undefined);
  return (
    <div class="recovery-panel">
      <div class="recovery-key" role="group" aria-label={t("Recovery key")}>
        <code dir="ltr">
          {groups.slice(0, 4).join("-")}-<wbr />
          {groups.slice(4).join("-")}
        </code>
      </div>
      <div class="recovery-actions">
        <Button onClick={copy}>{copied ? t("Copied") : t("Copy")}</Button>
        <Button onClick={save}>{t("Save as file")}</Button>
      </div>
      <section class="warning-box" aria-labelledby="recovery-warning">
        <h2 id="recovery-warning">{t("Keep it somewhere safe")}</h2>
        <p>{t("It opens your messages on a new device when no other device is at hand. We can’t show it again.")}</p>
      </section>
      <Button variant="primary" wide disabled={Boolean(props.busy)} onClick={props.onDone}>
        {props.busy ? t(props.busy) : props.action}
      </Button>
    </div>
  );
}
