import { t } from "../i18n";
import "./spinner.css";

/** A busy indicator that scales with the text around it. */
export function Spinner(props: { label?: string }) {
  return <span role="progressbar" aria-label={props.label ?? t("Loading…")} class="spinner" />;
}
