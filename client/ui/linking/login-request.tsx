// "Login request": an email sign-in on a new device waits for the number it shows to be typed here.
import { useState } from "preact/hooks";
import type { LoginRequest } from "../../app";
import { Button, ErrorLine, TextField } from "../components";
import { t } from "../i18n";
import "./linking.css";

export function LoginRequestView(props: { request: LoginRequest }) {
  const { request } = props;
  const { approval, line, sending } = request;
  const [typed, setTyped] = useState("");
  return (
    <section class="linking-prompt" role="dialog" aria-label={t("Login request")}>
      <h2>{t("Log in on another device?")}</h2>
      <p class="linking-device" dir="auto">
        {approval.deviceName || t("Unknown device")}
        {approval.platform && <span class="linking-detail"> · {approval.platform}</span>}
      </p>
      <p class="linking-warning">{t("Type the number shown on that device. Only if it’s in front of you: never type a number someone gave you.")}</p>
      <form
        class="linking-form"
        onSubmit={(event) => {
          event.preventDefault();
          void request.answer(typed);
        }}
      >
        <TextField label={t("Number")} inputMode="numeric" maxLength={2} autocomplete="off" autoFocus value={typed} onValue={setTyped} />
        {line?.error ? (
          <ErrorLine message={t(line.text)} />
        ) : (
          line && (
            <p role="status" class="linking-status">
              {t(line.text)}
            </p>
          )
        )}
        <div class="linking-actions">
          <Button variant="danger" disabled={sending} onClick={() => void request.deny()}>
            {t("No")}
          </Button>
          <Button variant="primary" type="submit" disabled={sending}>
            {t("Log in")}
          </Button>
        </div>
      </form>
    </section>
  );
}
