import type { JSX } from "preact";
import { useEffect, useId, useRef } from "preact/hooks";
import { classes } from "./classes";
import { ErrorLine } from "./error-line";
import "./field.css";

export type TextFieldProps = {
  label: string;
  value: string;
  /** Called with the whole text on every edit. */
  onValue: (value: string) => void;
  hint?: string;
  /** Shown under the field; marks it invalid. */
  error?: string | null;
  /** Monospace and left to right, for codes and keys. */
  mono?: boolean;
} & Omit<JSX.InputHTMLAttributes<HTMLInputElement>, "class" | "className" | "id" | "value" | "onInput">;

/** A labelled one-line text input with an optional hint and error. */
export function TextField({ label, value, onValue, hint, error, mono, ...input }: TextFieldProps) {
  const id = useId();
  const field = useRef<HTMLInputElement>(null);
  // The autofocus attribute counts only once per page; a field shown later (a lock screen) asks itself.
  useEffect(() => {
    if (input.autoFocus) field.current?.focus();
  }, []);
  const hintId = hint ? `${id}-hint` : "";
  const errorId = error ? `${id}-error` : "";
  const describedBy = [hintId, errorId].filter(Boolean).join(" ");
  return (
    <div class="field">
      <label class="field-label" for={id}>
        {label}
      </label>
      <input
        ref={field}
        id={id}
        class={classes("field-input", mono && "field-input-mono")}
        dir={mono ? "ltr" : "auto"}
        aria-describedby={describedBy || undefined}
        aria-invalid={error ? "true" : undefined}
        {...input}
        value={value}
        onInput={(event) => onValue(event.currentTarget.value)}
      />
      {hint && (
        <p id={hintId} class="field-hint">
          {hint}
        </p>
      )}
      <ErrorLine id={errorId} message={error} />
    </div>
  );
}
