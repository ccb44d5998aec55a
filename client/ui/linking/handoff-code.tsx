// The six-digit code of a history-key handoff, the same on both screens.
import { t } from "../i18n";
import "./linking.css";

export function HandoffCode(props: { code: string }) {
  return (
    <div class="handoff-code" role="group" aria-label={t("Code")} dir="ltr">
      {props.code}
    </div>
  );
}
