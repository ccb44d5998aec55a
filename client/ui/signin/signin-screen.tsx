// The sign-in page: the spinner of a device already signed in, the failure of checking its saved
// login, or the step of the flow.
import type { SignInPage } from "../../app";
import { Button, Spinner } from "../components";
import { t } from "../i18n";
import { Screen } from "../shell";
import { CodeStep, EmailStep, QrStep, RecoveryStep, TotpStep, UsernameStep } from "./steps";
import "./signin.css";

function CurrentStep(props: { page: SignInPage }) {
  const { page } = props;
  switch (page.step.value) {
    case "qr":
      return <QrStep page={page} />;
    case "email":
      return <EmailStep page={page} />;
    case "code":
      return <CodeStep page={page} />;
    case "totp":
      return <TotpStep page={page} />;
    case "username":
      return <UsernameStep page={page} />;
    case "recovery":
      return <RecoveryStep page={page} />;
  }
}

export function SignInScreen(props: { page: SignInPage }) {
  const { page } = props;
  if (page.openingChats.value) {
    return (
      <Screen>
        <Spinner label={t("Opening your chats…")} />
      </Screen>
    );
  }
  const failure = page.startFailure.value;
  if (failure !== null) {
    return (
      <Screen>
        <p role="alert">{t(failure)}</p>
        <div class="screen-actions">
          <Button variant="primary" onClick={() => page.retryStart()}>
            {t("Try again")}
          </Button>
        </div>
      </Screen>
    );
  }
  return (
    <Screen>
      <CurrentStep page={page} />
    </Screen>
  );
}
