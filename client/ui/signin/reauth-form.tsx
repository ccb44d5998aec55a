import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { ReauthForm } from "../../app";
import { Button, ErrorLine, TextField } from "../components";
import { t } from "../i18n";
import "./signin.css";

export interface ReauthFormProps {
  form: ReauthForm;
  /** The change's action, the caption of the submit button ("Set password"). */
  action: string;
  danger?: boolean;
  onCancel: () => void;
  /** The fields of the change being made. */
  children?: ComponentChildren;
}

/** The proof of identity around a sensitive change: the password, or a code sent to the account's email. */
export function ReauthFormView(props: ReauthFormProps) {
  const { form } = props;
  const [email, setEmail] = useState("");
  const [secret, setSecret] = useState("");
  const stage = form.stage.value;
  const working = form.working.value;
  const error = form.error.value;
  // Back at the email after a code was spent: the next code goes into an empty field.
  useEffect(() => {
    if (stage === "email") setSecret("");
  }, [stage]);
  const submit = (event: Event) => {
    event.preventDefault();
    if (stage === "email") void form.sendCode(email.trim());
    else void form.submit(stage === "code" ? secret.trim() : secret);
  };
  return (
    <form class="reauth-form" onSubmit={submit}>
      {props.children}
      {stage === "password" && (
        <TextField label={t("Your password")} type="password" autocomplete="current-password" required value={secret} onValue={setSecret} />
      )}
      {stage !== "password" && (
        <TextField
          label={t("Your account’s email")}
          type="email"
          autocomplete="email"
          required
          hint={t("We’ll send a code to confirm it’s you.")}
          disabled={stage === "code"}
          value={email}
          onValue={setEmail}
        />
      )}
      {stage === "code" && (
        <>
          <TextField
            label={t("Code from the email")}
            inputMode="numeric"
            autocomplete="one-time-code"
            mono
            required
            autoFocus
            value={secret}
            onValue={setSecret}
          />
          <p class="step-note">{t("Not in your inbox? Check your spam or junk folder, and mark it as not spam.")}</p>
        </>
      )}
      <ErrorLine message={error && t(error)} />
      <div class="reauth-actions">
        <Button onClick={props.onCancel}>{t("Cancel")}</Button>
        <Button variant={props.danger && stage !== "email" ? "danger" : "primary"} type="submit" disabled={working}>
          {working ? t("Checking…") : stage === "email" ? t("Send code") : props.action}
        </Button>
      </div>
    </form>
  );
}
