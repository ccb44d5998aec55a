// The steps of the sign-in page, as the page's state says which one shows.
import { useState } from "preact/hooks";
import type { SignInPage } from "../../app";
import { brand } from "../../app";
import { Button, CodeInput, Icon, List, ListRow, TextField } from "../components";
import { t } from "../i18n";
import { QrLoginView } from "../linking";
import { FailureLine, Lead, Note, PrimaryButton, StepHeader } from "./parts";
import { RecoveryKeyPanel } from "./recovery-key-panel";
import { TextWith } from "./text-with";

type Props = { page: SignInPage };

const submitted = (action: () => unknown) => (event: Event) => {
  event.preventDefault();
  void action();
};

export function QrStep(props: Props) {
  const { page } = props;
  return (
    <section class="signin-step">
      <StepHeader title={t("Log in to {name}", { name: brand.name })} />
      <Lead>{t("On a device where you’re logged in, scan this code with your camera, or open Settings → Devices → Approve a QR login.")}</Lead>
      <QrLoginView qr={page.qr.value} />
      <FailureLine failure={page.error.value} />
      <Button variant="primary" wide disabled={page.qr.value?.busy.value != null} onClick={() => page.useEmail()}>
        {t("Log in with email")}
      </Button>
      <Note>{t("New here? Log in with email to create your account.")}</Note>
      <ul class="signin-promises">
        <li>{t("End-to-end encrypted")}</li>
        <li>{t("No phone number needed")}</li>
      </ul>
    </section>
  );
}

export function EmailStep(props: Props) {
  const { page } = props;
  const [email, setEmail] = useState(page.email.value);
  return (
    <form class="signin-step" onSubmit={submitted(() => page.submitEmail(email.trim()))}>
      <StepHeader back={{ label: t("Log in with a QR code"), onClick: () => page.backToQr() }} title={t("Sign in to {name}", { name: brand.name })} />
      <Lead>{t("Enter your email and we’ll send you a 6-digit code.")}</Lead>
      <TextField
        label={t("Email")}
        type="email"
        required
        autocomplete="email"
        autoFocus
        value={email}
        onValue={setEmail}
        disabled={page.busy.value !== null}
      />
      <FailureLine failure={page.error.value} />
      <PrimaryButton busy={page.busy.value} caption={t("Continue")} />
    </form>
  );
}

function ChooseMethod(props: Props) {
  const { page } = props;
  const busy = page.busy.value !== null;
  const pick = (method: "approve" | "app" | "email") => () => {
    if (!busy) void page.choose(method);
  };
  return (
    <section class="signin-step">
      <StepHeader back={{ label: t("Use a different email"), onClick: () => page.differentEmail() }} title={t("Confirm it’s you")} />
      <Lead>{t("Pick one way to confirm this login.")}</Lead>
      <List label={t("Ways to confirm")}>
        {page.number.value !== 0 && (
          <ListRow
            title={t("Approve on another device")}
            subtitle={t("Type a number on a device where you’re logged in.")}
            onClick={pick("approve")}
          />
        )}
        <ListRow title={t("Code in Nalvek")} subtitle={t("The code is in the Nalvek chat on your other device.")} onClick={pick("app")} />
        <ListRow title={t("Code by email")} subtitle={t("We send a code to {email}.", { email: page.email.value })} onClick={pick("email")} />
      </List>
      {page.busy.value !== null && <PrimaryButton busy={page.busy.value} caption="" />}
      <FailureLine failure={page.error.value} />
      <Note>{t("New here? Choose Code by email.")}</Note>
    </section>
  );
}

function ResendArea(props: Props) {
  const { page } = props;
  const seconds = page.resendCountdown.value;
  return (
    <div class="resend" aria-live="polite">
      {seconds > 0 ? (
        <p class="step-note">{t("You can ask for a new code in {n} s.", { n: seconds })}</p>
      ) : (
        <Button disabled={page.busy.value !== null} onClick={() => void page.resend()}>
          {t("Resend code")}
        </Button>
      )}
      {page.resendNotice.value && <p class="step-note">{t("A new code is on its way. Only the newest one works.")}</p>}
    </div>
  );
}

function CodeForm(props: Props) {
  const { page } = props;
  return (
    <form class="signin-code" onSubmit={submitted(() => page.submitCode())}>
      <CodeInput
        label={t("Code")}
        value={page.code.value}
        onValue={(digits) => page.typeCode(digits)}
        autoFocus
        disabled={page.busy.value !== null}
      />
      <FailureLine failure={page.error.value} />
      <PrimaryButton busy={page.busy.value} caption={t("Continue")} />
    </form>
  );
}

function ApproveMethod(props: Props) {
  const { page } = props;
  return (
    <>
      <ol class="signin-lines">
        <li>{t("Open Nalvek on a device where you’re logged in.")}</li>
        <li>{t("It asks: “Log in on {device}?”", { device: page.deviceName })}</li>
        <li>{t("Type this number there, then tap Log in:")}</li>
      </ol>
      <div class="signin-number" role="group" aria-label={t("Number")}>
        {page.number.value}
      </div>
      <p role="status" class="step-note">
        {t("Waiting for your other device…")}
      </p>
      <FailureLine failure={page.error.value} />
    </>
  );
}

function CodeMethod(props: Props) {
  const { page } = props;
  const method = page.method.value;
  const back = { label: t("Other ways"), onClick: () => page.otherWays() };
  if (method === "approve") {
    return (
      <section class="signin-step">
        <StepHeader back={back} title={t("Approve on another device")} />
        <ApproveMethod page={page} />
      </section>
    );
  }
  return (
    <section class="signin-step">
      <StepHeader back={back} title={t("Enter the 6-digit code")} />
      {method === "app" ? (
        <Lead>{t("Open Nalvek on a device where you’re logged in: the code is in the Nalvek chat.")}</Lead>
      ) : (
        <Lead>
          <TextWith text={t("We emailed it to {email}.")} name="email">
            <strong dir="ltr">{page.email.value}</strong>
          </TextWith>
        </Lead>
      )}
      <CodeForm page={page} />
      <ResendArea page={page} />
      {method === "email" && <Note>{t("Not in your inbox? Check your spam or junk folder, and mark it as not spam.")}</Note>}
    </section>
  );
}

export function CodeStep(props: Props) {
  return props.page.method.value === "choose" ? <ChooseMethod page={props.page} /> : <CodeMethod page={props.page} />;
}

export function TotpStep(props: Props) {
  const { page } = props;
  const [code, setCode] = useState("");
  return (
    <form class="signin-step" onSubmit={submitted(() => page.submitTotp(code.trim()))}>
      <StepHeader back={{ label: t("Back"), onClick: () => page.differentEmail() }} title={t("Authenticator code")} />
      <Lead>{t("Open your authenticator app and enter the 6-digit code, or use one of your backup codes.")}</Lead>
      <TextField
        label={t("Code")}
        required
        mono
        autocomplete="one-time-code"
        autoFocus
        value={code}
        onValue={setCode}
        disabled={page.busy.value !== null}
      />
      <FailureLine failure={page.error.value} />
      <PrimaryButton busy={page.busy.value} caption={t("Continue")} />
    </form>
  );
}

function UsernameHint(props: { hint: "empty" | "invalid" | "valid"; id: string }) {
  if (props.hint === "valid") {
    return (
      <p id={props.id} class="field-hint username-good">
        <Icon name="check" />
        {t("Looks good")}
      </p>
    );
  }
  return (
    <p id={props.id} class="field-hint">
      {props.hint === "empty" ? t("3–32 letters, numbers or underscores.") : t("Use 3–32 letters, numbers or underscores.")}
    </p>
  );
}

export function UsernameStep(props: Props) {
  const { page } = props;
  const hint = page.usernameHint.value;
  const typed = page.username.value.trim().replace(/^@/, "");
  return (
    <form class="signin-step" noValidate onSubmit={submitted(() => page.submitUsername())}>
      <StepHeader back={{ label: t("Back"), onClick: () => page.differentEmail() }} title={t("Choose a username")} dot={2} />
      <Lead>{t("This is how people find you.")}</Lead>
      <div class="field">
        <label class="field-label" for="signin-username">
          {t("Username")}
        </label>
        <div class="username-input" dir="ltr">
          <span aria-hidden="true">@</span>
          <input
            id="signin-username"
            class="field-input"
            required
            maxLength={33}
            autocomplete="username"
            spellcheck={false}
            autocapitalize="none"
            autoFocus
            aria-describedby="signin-username-hint"
            aria-invalid={hint === "invalid" ? "true" : undefined}
            value={page.username.value}
            onInput={(event) => page.typeUsername(event.currentTarget.value)}
          />
        </div>
        <UsernameHint hint={hint} id="signin-username-hint" />
      </div>
      <p class="username-link">
        <span class="username-link-label">{t("Your link")}</span>{" "}
        <span dir="ltr">
          {page.siteHost.value}/@<strong>{typed === "" ? t("username") : typed}</strong>
        </span>
      </p>
      <FailureLine failure={page.error.value} />
      <PrimaryButton busy={page.busy.value} disabled={hint !== "valid"} caption={t("Continue")} />
    </form>
  );
}

export function RecoveryStep(props: Props) {
  const { page } = props;
  return (
    <section class="signin-step">
      <StepHeader title={t("Your recovery key")} dot={page.signUp.value ? 4 : undefined} />
      <Lead>{t("Save it now. It opens your messages on a new device if no other device is at hand.")}</Lead>
      <RecoveryKeyPanel keyText={page.recoveryKey.value} actions={page.recoveryKeyActions} action={t("Continue")} onDone={() => page.openChats()} />
    </section>
  );
}
