// The lock screen of a device with a passcode: the passcode, the wait after wrong ones, and the way out.
import { useEffect, useState } from "preact/hooks";
import type { LockScreen } from "../../app";
import { Button, ErrorLine, TextField } from "../components";
import { t } from "../i18n";
import { Screen } from "../shell";

export function LockScreenView(props: { open: () => LockScreen }) {
  const [lock] = useState(props.open);
  useEffect(() => () => lock.stop(), [lock]);
  const [passcode, setPasscode] = useState("");
  const wait = lock.wait.value;
  const working = lock.working.value;
  const error = lock.error.value;
  const countdown = t("Try again in {n} s.", { n: wait });
  let line: string | null = null;
  if (error?.tooSoon) line = wait > 0 ? countdown : null;
  else if (error) line = wait > 0 ? `${t(error.text)} ${countdown}` : t(error.text);
  return (
    <Screen>
      <form
        class="lock-screen"
        onSubmit={(event) => {
          event.preventDefault();
          void lock.unlock(passcode).then((opened) => {
            if (!opened) setPasscode("");
          });
        }}
      >
        <h1>{t("Locked")}</h1>
        <p>{t("Enter your passcode.")}</p>
        <TextField label={t("Passcode")} type="password" autocomplete="off" required autoFocus value={passcode} onValue={setPasscode} />
        <ErrorLine message={line} />
        <Button variant="primary" wide type="submit" disabled={working || wait > 0}>
          {working ? t("Unlocking…") : wait > 0 && !error ? countdown : t("Unlock")}
        </Button>
        <button type="button" class="text-button" onClick={() => lock.forgot()}>
          {t("Forgot passcode? Log out")}
        </button>
      </form>
    </Screen>
  );
}
