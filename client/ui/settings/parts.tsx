// Pieces the settings sections share: a titled group of rows, and the busy, status and error
// state of a section's actions.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { ErrorLine } from "../components";
import { t } from "../i18n";

/** A titled part of a section. */
export function SettingsGroup(props: { title?: string; children?: ComponentChildren }) {
  return (
    <div class="settings-group">
      {props.title && <h3 class="settings-group-title">{props.title}</h3>}
      {props.children}
    </div>
  );
}

/** A line of a group: a label with its value or controls at the end. */
export function SettingsRow(props: { label: string; detail?: ComponentChildren; children?: ComponentChildren; danger?: boolean }) {
  return (
    <div class="settings-row">
      <div class="settings-row-text">
        <span class={props.danger ? "settings-row-label settings-danger" : "settings-row-label"} dir="auto">
          {props.label}
        </span>
        {props.detail && (
          <span class="settings-row-detail" dir="auto">
            {props.detail}
          </span>
        )}
      </div>
      {props.children && <div class="settings-row-actions">{props.children}</div>}
    </div>
  );
}

export interface Actions {
  busy: boolean;
  /** Runs an action that answers its error line (or null); on success `done` is shown as the status. */
  run(action: () => Promise<string | null>, done?: string): Promise<boolean>;
  /** Shows a status or error set from outside an action. */
  say(status: string | null, error?: string | null): void;
  /** The status line and the error line. */
  lines: ComponentChildren;
}

export function useActions(): Actions {
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  return {
    busy,
    async run(action, done) {
      setBusy(true);
      setStatus(null);
      setError(null);
      try {
        const failed = await action();
        setError(failed && t(failed));
        if (!failed && done) setStatus(done);
        return failed === null;
      } finally {
        setBusy(false);
      }
    },
    say(next, failed = null) {
      setStatus(next);
      setError(failed && t(failed));
    },
    lines: (
      <>
        <p class="settings-status" role="status">
          {status ?? ""}
        </p>
        <ErrorLine message={error} />
      </>
    ),
  };
}
