import { useId, useRef } from "preact/hooks";
import { t } from "../i18n";
import { ErrorLine } from "./error-line";
import "./code-input.css";

const length = 6;

export type CodeInputProps = {
  /** Names the group of boxes, e.g. "Code". */
  label: string;
  /** The digits typed so far, at most six. */
  value: string;
  onValue: (digits: string) => void;
  /** Called when the sixth digit arrives, by typing, pasting or autofill. */
  onComplete?: (code: string) => void;
  error?: string | null;
  disabled?: boolean;
  autoFocus?: boolean;
};

const digitsOf = (text: string) => text.replace(/\D/g, "");

/**
 * Six boxes for a one-time code. Digits fill from the first box on, with no gaps; anything
 * else is dropped. A paste or autofill of the whole code fills every box at once.
 */
export function CodeInput({ label, value, onValue, onComplete, error, disabled, autoFocus }: CodeInputProps) {
  const id = useId();
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const digits = digitsOf(value).slice(0, length);
  // The digits as of the last change: focus moves before the next render, and handlers must not see the older ones.
  const latest = useRef(digits);
  latest.current = digits;

  const focusBox = (index: number) => {
    const box = boxes.current[Math.max(0, Math.min(index, length - 1))];
    box?.focus();
    box?.select();
  };

  const change = (next: string, focusAt: number) => {
    const code = digitsOf(next).slice(0, length);
    const before = latest.current;
    latest.current = code;
    onValue(code);
    focusBox(Math.min(focusAt, code.length));
    if (code.length === length && code !== before) onComplete?.(code);
  };

  // Typing replaces the box's digit; several digits at once run on into the next boxes, and a
  // whole code (autofill) replaces everything. The box shows the new state once it is drawn.
  const typed = (index: number, box: HTMLInputElement) => {
    const digits = latest.current;
    const all = digitsOf(box.value);
    box.value = digits[index] ?? "";
    const entered = all.replace(digits[index] ?? "", "");
    if (all.length >= length) change(all, length);
    else if (entered) change(digits.slice(0, index) + entered + digits.slice(index + entered.length), index + entered.length);
  };

  const pasted = (index: number, event: ClipboardEvent) => {
    event.preventDefault();
    const entered = digitsOf(event.clipboardData?.getData("text") ?? "");
    const digits = latest.current;
    if (!entered) return;
    change(entered.length >= length ? entered : digits.slice(0, index) + entered, index + entered.length);
  };

  const key = (index: number, event: KeyboardEvent) => {
    const digits = latest.current;
    if (event.key === "Backspace") {
      event.preventDefault();
      // On a filled box the digit goes; on the empty box after the last digit, the one before it.
      const at = index < digits.length ? index : index - 1;
      if (at >= 0) change(digits.slice(0, at) + digits.slice(at + 1), at);
    } else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      focusBox(Math.min(index + (event.key === "ArrowLeft" ? -1 : 1), digits.length));
    }
  };

  return (
    <div class="field">
      <span class="field-label" id={`${id}-label`}>
        {label}
      </span>
      {/* Codes read left to right in every language. */}
      <div
        class="code-boxes"
        role="group"
        dir="ltr"
        aria-labelledby={`${id}-label`}
        aria-describedby={error ? `${id}-error` : undefined}
      >
        {Array.from({ length }, (_, index) => (
          <input
            ref={(box) => {
              boxes.current[index] = box;
            }}
            class="code-box"
            type="text"
            inputMode="numeric"
            pattern="[0-9]*"
            autocomplete={index === 0 ? "one-time-code" : "off"}
            aria-label={t("Digit {n} of {total}", { n: index + 1, total: length })}
            aria-invalid={error ? "true" : undefined}
            disabled={disabled}
            autoFocus={autoFocus && index === 0}
            value={digits[index] ?? ""}
            onFocus={() => (index > latest.current.length ? focusBox(latest.current.length) : boxes.current[index]?.select())}
            onInput={(event) => typed(index, event.currentTarget)}
            onPaste={(event) => pasted(index, event)}
            onKeyDown={(event) => key(index, event)}
          />
        ))}
      </div>
      <ErrorLine id={`${id}-error`} message={error} />
    </div>
  );
}
