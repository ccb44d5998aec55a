// The history key in the "Account" section: a new recovery key (asked first, then shown once), and
// for a device without the key, opening the older messages here.
import type { AccountSettings } from "../../app";
import { Button, Dialog } from "../components";
import { t } from "../i18n";
import { RecoveryKeyPanel, UnlockFormView } from "../signin";
import { AccountError, AccountPart, ActionRow } from "./account-parts";

export function RecoveryKeyPart(props: { account: AccountSettings }) {
  const { account } = props;
  const { account: info, historyKey } = account.view.value;
  const form = account.form.value;
  if (!info || !(info.hasRecoveryKey || !info.hasPassword)) return null;
  const shown = form?.kind === "recovery-key" ? form.key : null;
  return (
    <AccountPart title={t("Recovery key")}>
      <ActionRow
        label={t("Opens your messages on a new device when no other device is at hand.")}
        action={shown === null && historyKey && t("Make a new one")}
        onAction={() => account.open("new-recovery-key")}
      />
      {shown !== null && (
        <RecoveryKeyPanel keyText={shown} actions={account.recoveryKeys} action={t("Done")} onDone={() => void account.recoveryKeySaved()} />
      )}
      {form?.kind === "new-recovery-key" && (
        <Dialog
          title={t("Make a new recovery key?")}
          onClose={() => account.cancel()}
          actions={
            <>
              <Button onClick={() => account.cancel()}>{t("Cancel")}</Button>
              <Button variant="primary" disabled={account.working.value} onClick={() => void account.makeRecoveryKey()}>
                {t("Make new key")}
              </Button>
            </>
          }
        >
          <p>{t("The old one stops working.")}</p>
          <AccountError account={account} />
        </Dialog>
      )}
    </AccountPart>
  );
}

export function MessagesPart(props: { account: AccountSettings }) {
  const { account } = props;
  const form = account.form.value;
  if (account.view.value.historyKey) return null;
  return (
    <AccountPart title={t("Messages on this device")}>
      <ActionRow
        label={t("Older messages are locked on this device")}
        action={form?.kind !== "unlock" && t("Unlock")}
        onAction={() => account.openUnlock()}
      />
      {form?.kind === "unlock" && <UnlockFormView form={form.unlock} laterLabel={t("Cancel")} />}
    </AccountPart>
  );
}
