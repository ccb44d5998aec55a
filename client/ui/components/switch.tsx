import { useId } from "preact/hooks";
import "./switch.css";

export type SwitchProps = {
  label: string;
  checked: boolean;
  onValue: (checked: boolean) => void;
  /** A line under the label that says what the setting does. */
  hint?: string;
  disabled?: boolean;
};

/** An on/off setting; the whole row, label included, toggles it. */
export function Switch({ label, checked, onValue, hint, disabled }: SwitchProps) {
  const id = useId();
  return (
    <label class="switch-row">
      <span class="switch-text">
        <span id={`${id}-label`} class="switch-label">
          {label}
        </span>
        {hint && (
          <span id={`${id}-hint`} class="switch-hint">
            {hint}
          </span>
        )}
      </span>
      <button
        type="button"
        role="switch"
        class="switch"
        aria-checked={checked}
        aria-labelledby={`${id}-label`}
        aria-describedby={hint ? `${id}-hint` : undefined}
        disabled={disabled}
        onClick={() => onValue(!checked)}
      >
        <span class="switch-thumb" />
      </button>
    </label>
  );
}
