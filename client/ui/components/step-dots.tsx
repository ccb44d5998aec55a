import { t } from "../i18n";
import { classes } from "./classes";
import "./step-dots.css";

/** Where the user is in a flow of a few steps: done steps, the current one, the ones to come. */
export function StepDots(props: { step: number; total: number }) {
  return (
    <div class="step-dots" role="img" aria-label={t("Step {n} of {total}", { n: props.step, total: props.total })}>
      {Array.from({ length: props.total }, (_, index) => (
        <span
          class={classes("step-dot", index + 1 === props.step && "step-dot-current", index + 1 < props.step && "step-dot-done")}
        />
      ))}
    </div>
  );
}
