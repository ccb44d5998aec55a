import { useId } from "preact/hooks";
import { Icon } from "./icon";
import "./field.css";
import "./select.css";

export type SelectOption = {
  value: string;
  label: string;
  /** The language of the label, when it differs from the page's (a language picker). */
  lang?: string;
};

export type SelectProps = {
  label: string;
  value: string;
  options: readonly SelectOption[];
  onValue: (value: string) => void;
  hint?: string;
  disabled?: boolean;
};

/** A labelled drop-down list: the web view's own, so keyboard and screen readers work as everywhere. */
export function Select({ label, value, options, onValue, hint, disabled }: SelectProps) {
  const id = useId();
  return (
    <div class="field">
      <label class="field-label" for={id}>
        {label}
      </label>
      <span class="select">
        <select
          id={id}
          class="field-input select-input"
          value={value}
          disabled={disabled}
          aria-describedby={hint ? `${id}-hint` : undefined}
          onChange={(event) => onValue(event.currentTarget.value)}
        >
          {options.map((option) => (
            <option value={option.value} lang={option.lang}>
              {option.label}
            </option>
          ))}
        </select>
        <Icon name="down" />
      </span>
      {hint && (
        <p id={`${id}-hint`} class="field-hint">
          {hint}
        </p>
      )}
    </div>
  );
}
