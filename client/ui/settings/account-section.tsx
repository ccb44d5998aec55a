// "Account": the username and profile link, the password, the authenticator app, the recovery key,
// the messages on this device, the email address, the inactivity choice and deleting the account.
import { useEffect, useId, useState } from "preact/hooks";
import type { AccountSettings, SettingsApp } from "../../app";
import { inactivityChoices } from "../../app";
import { Button, Dialog, ErrorLine, Select, Spinner, TextField } from "../components";
import { t } from "../i18n";
import { ReauthFormView } from "../signin";
import { AuthenticatorPart } from "./account-authenticator";
import { MessagesPart, RecoveryKeyPart } from "./account-keys";
import { AccountError, AccountPart, ActionRow, FormActions } from "./account-parts";
import { SettingsGroup, SettingsRow } from "./parts";
import "./account-section.css";

function UsernameForm(props: { account: AccountSettings }) {
  const { account } = props;
  const id = useId();
  const [typed, setTyped] = useState("");
  return (
    <form
      class="settings-form account-form"
      onSubmit={(event) => {
        event.preventDefault();
        void account.changeUsername(typed);
      }}
    >
      <div class="field">
        <label class="field-label" for={id}>
          {t("New username")}
        </label>
        <div class="username-input" dir="ltr">
          <span aria-hidden="true">@</span>
          <input
            id={id}
            class="field-input"
            required
            minLength={3}
            maxLength={32}
            autocomplete="off"
            spellcheck={false}
            autocapitalize="none"
            autoFocus
            value={typed}
            onInput={(event) => setTyped(event.currentTarget.value)}
          />
        </div>
      </div>
      <AccountError account={account} />
      <FormActions account={account} action={t("Save")} busy={t("Saving…")} />
    </form>
  );
}

function UsernamePart(props: { account: AccountSettings; username: string }) {
  const { account } = props;
  const editing = account.form.value?.kind === "username";
  const link = account.profileLink.value;
  return (
    <AccountPart title={t("Username")}>
      <ActionRow label={`@${props.username}`} action={t("Change")} onAction={() => (editing ? account.cancel() : account.open("username"))} />
      {editing && <UsernameForm account={account} />}
      {link && (
        <SettingsRow label={t("Your profile link")} detail={<span dir="ltr">{link}</span>}>
          <Button onClick={() => void account.copyLink()}>{t("Copy link")}</Button>
        </SettingsRow>
      )}
    </AccountPart>
  );
}

function PasswordPart(props: { account: AccountSettings; on: boolean }) {
  const { account, on } = props;
  const form = account.form.value;
  return (
    <AccountPart title={t("Password")}>
      <ActionRow
        label={`${t("Password")} · ${on ? t("on") : t("off")}`}
        action={form?.kind !== "password" && (on ? t("Change") : t("Set a password"))}
        onAction={() => account.openPassword()}
      />
      {form?.kind === "password" ? (
        <ReauthFormView form={form.reauth} action={on ? t("Change password") : t("Set password")} onCancel={() => account.cancel()}>
          <TextField
            label={t("New password")}
            type="password"
            autocomplete="new-password"
            required
            value={form.password.value}
            onValue={(typed) => (form.password.value = typed)}
          />
          <TextField
            label={t("New password again")}
            type="password"
            autocomplete="new-password"
            required
            value={form.again.value}
            onValue={(typed) => (form.again.value = typed)}
          />
          <p class="settings-hint">{t("Choose it carefully: it can’t be recovered.")}</p>
        </ReauthFormView>
      ) : (
        !on && <p class="settings-hint">{t("A password opens your messages on any new device.")}</p>
      )}
    </AccountPart>
  );
}

function EmailCodesForm(props: { account: AccountSettings }) {
  const { account } = props;
  const [current, setCurrent] = useState("");
  const [fresh, setFresh] = useState("");
  const code = { inputMode: "numeric", autocomplete: "one-time-code", mono: true, required: true } as const;
  return (
    <form
      class="settings-form account-form"
      onSubmit={(event) => {
        event.preventDefault();
        void account.verifyEmail(current, fresh);
      }}
    >
      <TextField label={t("Code sent to the current email")} {...code} autoFocus value={current} onValue={setCurrent} />
      <TextField label={t("Code sent to the new email")} {...code} value={fresh} onValue={setFresh} />
      <p class="settings-hint">{t("Not in your inbox? Check your spam or junk folder, and mark it as not spam.")}</p>
      <AccountError account={account} />
      <FormActions account={account} action={t("Change email")} />
    </form>
  );
}

function EmailPart(props: { account: AccountSettings }) {
  const { account } = props;
  const form = account.form.value;
  const open = form?.kind === "email" || form?.kind === "email-codes";
  return (
    <AccountPart title={t("Email")}>
      <ActionRow label={t("Email")} action={!open && t("Change")} onAction={() => account.openEmail()} />
      {form?.kind === "email" && (
        <ReauthFormView form={form.reauth} action={t("Send codes")} onCancel={() => account.cancel()}>
          <TextField
            label={t("Current email")}
            type="email"
            autocomplete="email"
            required
            value={form.currentEmail.value}
            onValue={(typed) => (form.currentEmail.value = typed)}
          />
          <TextField label={t("New email")} type="email" required value={form.newEmail.value} onValue={(typed) => (form.newEmail.value = typed)} />
        </ReauthFormView>
      )}
      {form?.kind === "email-codes" && <EmailCodesForm account={account} />}
    </AccountPart>
  );
}

function AwayPart(props: { account: AccountSettings; months: number }) {
  const { account } = props;
  // A choice that did not go through shows the stored one again.
  const [round, setRound] = useState(0);
  return (
    <AccountPart title={t("If you’re away")}>
      <Select
        key={round}
        label={t("Delete my account if I’m away for")}
        value={String(props.months)}
        disabled={account.working.value}
        options={inactivityChoices.map((choice) => ({ value: String(choice.months), label: t(choice.label) }))}
        onValue={(value) =>
          void account.setInactivity(Number(value)).then(() => {
            if (account.error.peek()) setRound((n) => n + 1);
          })
        }
      />
    </AccountPart>
  );
}

function DeletePart(props: { account: AccountSettings }) {
  const { account } = props;
  const form = account.form.value;
  return (
    <AccountPart title={t("Delete account")}>
      <ActionRow
        label={t("Delete my account")}
        action={form?.kind !== "delete-reauth" && t("Delete")}
        danger
        onAction={() => account.open("delete")}
      />
      {form?.kind === "delete" && (
        <Dialog
          title={t("Delete your account?")}
          onClose={() => account.cancel()}
          actions={
            <>
              <Button onClick={() => account.cancel()}>{t("Cancel")}</Button>
              <Button variant="danger" onClick={() => account.confirmDelete()}>
                {t("Continue")}
              </Button>
            </>
          }
        >
          <p>{t("Your account, chats and files are deleted for good.")}</p>
        </Dialog>
      )}
      {form?.kind === "delete-reauth" && (
        <ReauthFormView form={form.reauth} action={t("Delete my account")} danger onCancel={() => account.cancel()} />
      )}
    </AccountPart>
  );
}

/** Forms that show the section's error line themselves. */
const ownErrorLine = new Set(["username", "totp-setup", "totp-codes", "totp-off", "email-codes", "new-recovery-key"]);

export function AccountSection(props: { settings: SettingsApp }) {
  const { account } = props.settings;
  useEffect(() => {
    void account.load();
    return () => account.close();
  }, []);
  const { account: info, loadError } = account.view.value;
  const form = account.form.value;
  const status = account.status.value;
  if (!info) return loadError ? <ErrorLine message={t(loadError)} /> : <Spinner />;
  return (
    <>
      <p class="settings-status" role="status">
        {status ? t(status) : ""}
      </p>
      <ErrorLine message={loadError && t(loadError)} />
      {!(form && ownErrorLine.has(form.kind)) && <AccountError account={account} />}
      <SettingsGroup>
        <UsernamePart account={account} username={info.username} />
        <PasswordPart account={account} on={info.hasPassword} />
        <AuthenticatorPart account={account} />
        <RecoveryKeyPart account={account} />
        <MessagesPart account={account} />
        <EmailPart account={account} />
        <AwayPart account={account} months={info.inactiveDeleteMonths} />
        <DeletePart account={account} />
      </SettingsGroup>
    </>
  );
}
