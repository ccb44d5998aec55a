// Pieces every step of the sign-in page shares: the back header, the busy primary button, the
// error line and the step dots.
import type { ComponentChildren } from "preact";
import type { FailureText } from "../../app";
import { Button, ErrorLine, Icon, Spinner, StepDots } from "../components";
import { t } from "../i18n";

export const signUpSteps = 4;

/** A step's header: its back button (its label names where it leads), then the title. */
export function StepHeader(props: { back?: { label: string; onClick: () => void }; title: string; dot?: number }) {
  return (
    <header class="step-header">
      {props.back && (
        <button type="button" class="step-back" onClick={props.back.onClick}>
          <Icon name="back" />
          <span>{props.back.label}</span>
        </button>
      )}
      {props.dot !== undefined && <StepDots step={props.dot} total={signUpSteps} />}
      <h1>{props.title}</h1>
    </header>
  );
}

/** The form's main button; while busy it shows the busy text with a spinner and does nothing. */
export function PrimaryButton(props: { busy: string | null; disabled?: boolean; caption: string; onClick?: () => void }) {
  const busy = props.busy;
  return (
    <Button variant="primary" wide type={props.onClick ? "button" : "submit"} disabled={busy !== null || props.disabled} onClick={props.onClick}>
      {busy !== null ? (
        <>
          <span class="busy-spinner" aria-hidden="true">
            <Spinner />
          </span>
          {t(busy)}
        </>
      ) : (
        props.caption
      )}
    </Button>
  );
}

/** The failure of the last action: its text, and the wait a 429 asks for. */
export function FailureLine(props: { failure: FailureText | null }) {
  const failure = props.failure;
  if (!failure || failure.text === "") return null;
  const wait = failure.retryMinutes === null ? "" : ` ${t("Try again in {n} min.", { n: failure.retryMinutes })}`;
  return <ErrorLine message={`${t(failure.text)}${wait}`} />;
}

export function Lead(props: { children?: ComponentChildren }) {
  return <p class="step-lead">{props.children}</p>;
}

export function Note(props: { children?: ComponentChildren }) {
  return <p class="step-note">{props.children}</p>;
}
