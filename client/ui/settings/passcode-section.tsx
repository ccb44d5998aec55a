// "Passcode lock": the passcode set, changed or turned off, locking now, and when the lock engages.
import { useEffect, useState } from "preact/hooks";
import type { SettingsApp } from "../../app";
import { autoLockChoices } from "../../app";
import { Button, ErrorLine, Select, Switch, TextField } from "../components";
import { t } from "../i18n";
import { SettingsGroup, SettingsRow } from "./parts";

function PasscodeForm(props: { settings: SettingsApp; close: () => void }) {
  const { passcode } = props.settings;
  const [first, setFirst] = useState("");
  const [again, setAgain] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  return (
    <form
      class="settings-form"
      onSubmit={(event) => {
        event.preventDefault();
        setSaving(true);
        void passcode.setPasscode(first, again).then((failed) => {
          setSaving(false);
          setError(failed);
          if (!failed) props.close();
        });
      }}
    >
      <TextField label={t("New passcode")} type="password" autocomplete="off" required value={first} onValue={setFirst} />
      <TextField label={t("Type it again")} type="password" autocomplete="off" required value={again} onValue={setAgain} />
      <ErrorLine message={error && t(error)} />
      <div class="settings-row-actions">
        <Button variant="primary" type="submit" disabled={saving}>
          {saving ? t("Saving…") : t("Save passcode")}
        </Button>
        <Button onClick={props.close}>{t("Cancel")}</Button>
      </div>
    </form>
  );
}

export function PasscodeSection(props: { settings: SettingsApp }) {
  const { passcode } = props.settings;
  const [editing, setEditing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => passcode.load(), []);
  const on = passcode.on.value;
  const show = (failed: string | null) => setError(failed && t(failed));
  return (
    <SettingsGroup>
      <SettingsRow label={t("Passcode lock")} detail={on ? t("On") : t("Off")} />
      <ErrorLine message={error} />
      {editing ? (
        <PasscodeForm settings={props.settings} close={() => setEditing(false)} />
      ) : (
        <>
          <div class="settings-row-actions">
            <Button onClick={() => setEditing(true)}>{on ? t("Change passcode") : t("Set a passcode")}</Button>
            {on && <Button onClick={() => void passcode.removePasscode().then(show)}>{t("Turn off")}</Button>}
            {on && <Button onClick={() => passcode.lockNow()}>{t("Lock now")}</Button>}
          </div>
          {on && (
            <>
              <Select
                label={t("Auto-lock")}
                value={String(passcode.autoLock.value)}
                options={autoLockChoices.map((choice) => ({ value: String(choice.seconds), label: t(choice.label) }))}
                onValue={(value) => void passcode.setAutoLock(Number(value)).then(show)}
              />
              <Switch
                label={t("Erase this device after 10 wrong passcodes")}
                checked={passcode.wipeAfterFailures.value}
                onValue={(erase) => void passcode.setWipeAfterFailures(erase).then(show)}
              />
            </>
          )}
        </>
      )}
    </SettingsGroup>
  );
}
