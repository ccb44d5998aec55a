// The authenticator app of the "Account" section: setting it up from a QR code or the typed key,
// the backup codes it gives, new backup codes, and turning it off with a code from the app or,
// with the phone lost, with a backup code and a fresh proof of identity.
import { useState } from "preact/hooks";
import type { AccountSettings, AuthenticatorSetup } from "../../app";
import { keyGroups } from "../../app";
import { Button, TextField } from "../components";
import { t } from "../i18n";
import { QrCode } from "../linking";
import { ReauthFormView } from "../signin";
import { AccountError, AccountPart, AppCodeForm, FormActions } from "./account-parts";
import { SettingsRow } from "./parts";

const qrPixels = 180;

function SetUpForm(props: { account: AccountSettings; setup: AuthenticatorSetup }) {
  const { account, setup } = props;
  const [code, setCode] = useState("");
  return (
    <form
      class="settings-form account-form"
      onSubmit={(event) => {
        event.preventDefault();
        void account.enableAuthenticator(code);
      }}
    >
      <p>{t("Scan this with your authenticator app, or type the key:")}</p>
      <QrCode text={setup.uri} label={t("Authenticator QR code")} pixels={qrPixels} />
      <div class="account-key" role="group" aria-label={t("Authenticator key")}>
        <code dir="ltr">{keyGroups(setup.secret)}</code>
      </div>
      <Button class="account-inline-button" onClick={() => void account.copy(setup.secret.replace(/\s/g, "")).catch(() => undefined)}>
        {t("Copy key")}
      </Button>
      <TextField label={t("Code from the app")} inputMode="numeric" autocomplete="one-time-code" mono required value={code} onValue={setCode} />
      <AccountError account={account} />
      <FormActions account={account} action={t("Turn on")} />
    </form>
  );
}

function BackupCodes(props: { account: AccountSettings; codes: readonly string[] }) {
  const { account, codes } = props;
  return (
    <div class="account-codes">
      <ul class="account-code-list" aria-label={t("Backup codes")}>
        {codes.map((code) => (
          <li key={code}>
            <code dir="ltr">{code}</code>
          </li>
        ))}
      </ul>
      <Button class="account-inline-button" onClick={() => void account.copy(codes.join("\n")).catch(() => undefined)}>
        {t("Copy codes")}
      </Button>
    </div>
  );
}

export function AuthenticatorPart(props: { account: AccountSettings }) {
  const { account } = props;
  const state = account.view.value.authenticator;
  const form = account.form.value;
  const codes = account.backupCodes.value;
  if (!state) return null;
  const formOpen = form?.kind === "totp-setup" || form?.kind === "totp-codes" || form?.kind === "totp-off" || form?.kind === "totp-off-backup";
  const detail = state.enabled ? t("on, {n} backup codes left", { n: state.backupCodesRemaining }) : t("off");
  return (
    <AccountPart title={t("Authenticator")}>
      <SettingsRow label={`${t("Authenticator app")} · ${detail}`}>
        {!formOpen &&
          (state.enabled ? (
            <>
              <Button onClick={() => account.open("totp-codes")}>{t("New backup codes")}</Button>
              <Button onClick={() => account.open("totp-off")}>{t("Turn off")}</Button>
            </>
          ) : (
            <Button disabled={account.working.value} onClick={() => void account.startAuthenticator()}>
              {t("Turn on")}
            </Button>
          ))}
      </SettingsRow>
      {form?.kind === "totp-setup" && <SetUpForm account={account} setup={form.setup} />}
      {form?.kind === "totp-codes" && (
        <AppCodeForm account={account} action={t("Make new codes")} onCode={(code) => void account.makeBackupCodes(code)} />
      )}
      {form?.kind === "totp-off" && (
        <AppCodeForm account={account} action={t("Turn off")} danger onCode={(code) => void account.turnOffAuthenticator(code)}>
          <button type="button" class="text-button" onClick={() => account.useBackupCode()}>
            {t("Lost your phone? Use a backup code")}
          </button>
        </AppCodeForm>
      )}
      {form?.kind === "totp-off-backup" && (
        <ReauthFormView form={form.reauth} action={t("Turn off")} danger onCancel={() => account.cancel()}>
          <TextField
            label={t("Backup code")}
            mono
            required
            autoFocus
            autocomplete="off"
            spellcheck={false}
            value={form.backupCode.value}
            onValue={(typed) => (form.backupCode.value = typed)}
          />
        </ReauthFormView>
      )}
      {codes && <BackupCodes account={account} codes={codes} />}
    </AccountPart>
  );
}
