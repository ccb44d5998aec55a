// Pieces the parts of the "Account" section share: a part named by its heading (so each part's
// buttons are found within it), a row with one button, a form's actions, and a form asking for a code from the authenticator app.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import type { AccountSettings } from "../../app";
import { Button, ErrorLine, TextField } from "../components";
import { t } from "../i18n";
import { SettingsRow } from "./parts";

export function AccountPart(props: { title: string; children?: ComponentChildren }) {
  // Named by the words themselves: the heading's capitals come from its style, and the web view
  // would read them into a name taken from the heading.
  return (
    <section class="settings-group account-part" aria-label={props.title}>
      <h3 class="settings-group-title">{props.title}</h3>
      {props.children}
    </section>
  );
}

/** A part's row with one button; `action` is false while the button is not offered (its form is open). */
export function ActionRow(props: { label: string; action: string | false; danger?: boolean; onAction: () => void }) {
  return (
    <SettingsRow label={props.label}>
      {props.action && (
        <Button variant={props.danger ? "danger" : undefined} onClick={props.onAction}>
          {props.action}
        </Button>
      )}
    </SettingsRow>
  );
}

/** The error line of the section's own forms. */
export function AccountError(props: { account: AccountSettings }) {
  const error = props.account.error.value;
  return <ErrorLine message={error && t(error)} />;
}

/** A form's submit button, which says `busy` while the request runs, and "Cancel". */
export function FormActions(props: { account: AccountSettings; action: string; busy?: string; danger?: boolean }) {
  const { account } = props;
  const working = account.working.value;
  return (
    <div class="settings-row-actions">
      <Button variant={props.danger ? "danger" : "primary"} type="submit" disabled={working}>
        {working ? (props.busy ?? t("Checking…")) : props.action}
      </Button>
      <Button onClick={() => account.cancel()}>{t("Cancel")}</Button>
    </div>
  );
}

/** "Code from the app" with a submit action and "Cancel"; `children` come after the buttons. */
export function AppCodeForm(props: {
  account: AccountSettings;
  action: string;
  danger?: boolean;
  onCode: (code: string) => void;
  children?: ComponentChildren;
}) {
  const { account } = props;
  const [code, setCode] = useState("");
  return (
    <form
      class="settings-form account-form"
      onSubmit={(event) => {
        event.preventDefault();
        props.onCode(code);
      }}
    >
      <TextField
        label={t("Code from the app")}
        inputMode="numeric"
        autocomplete="one-time-code"
        mono
        required
        autoFocus
        value={code}
        onValue={setCode}
      />
      <AccountError account={account} />
      <FormActions account={account} action={props.action} danger={props.danger} />
      {props.children}
    </form>
  );
}
