// Pieces the parts of the "Account" section share: a part named by its heading (so each part's
// buttons are found within it), and a form asking for a code from the authenticator app.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import type { AccountSettings } from "../../app";
import { Button, ErrorLine, TextField } from "../components";
import { t } from "../i18n";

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

/** The error line of the section's own forms. */
export function AccountError(props: { account: AccountSettings }) {
  const error = props.account.error.value;
  return <ErrorLine message={error && t(error)} />;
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
      <div class="settings-row-actions">
        <Button variant={props.danger ? "danger" : "primary"} type="submit" disabled={account.working.value}>
          {account.working.value ? t("Checking…") : props.action}
        </Button>
        <Button onClick={() => account.cancel()}>{t("Cancel")}</Button>
      </div>
      {props.children}
    </form>
  );
}
