// "Ways to open your messages": the unlock form of a device without the history key.
import { useEffect, useState } from "preact/hooks";
import type { Notice, UnlockForm } from "../../app";
import { brand } from "../../app";
import { Button, ErrorLine, List, ListRow, TextField } from "../components";
import { t } from "../i18n";
import { HandoffCode } from "../linking";
import "./signin.css";
import { StepHeader } from "./parts";

const noAnswerAfterMs = 20_000;

function NoticeLine(props: { notice: Notice | null }) {
  const notice = props.notice;
  return <ErrorLine message={notice && t(notice.text, notice.values)} />;
}

function Choices(props: { form: UnlockForm; laterLabel: string }) {
  const { form } = props;
  return (
    <>
      <List label={t("Ways to open your messages")}>
        <ListRow
          title={t("Approve on another device")}
          subtitle={t("Confirm on a device where you’re logged in.")}
          onClick={() => form.choose("device")}
        />
        {form.hasPassword && (
          <ListRow title={t("Password")} subtitle={t("The password you set for your messages.")} onClick={() => form.choose("password")} />
        )}
        <ListRow title={t("Recovery key")} subtitle={t("The key you saved when you made your account.")} onClick={() => form.choose("key")} />
      </List>
      <button type="button" class="text-button" onClick={() => form.later()}>
        {props.laterLabel}
      </button>
    </>
  );
}

/** Another device of the account answers this one's key request; both show the same code. */
function DeviceView(props: { form: UnlockForm }) {
  const handoff = props.form.handoff.value;
  const code = handoff.code.value;
  const confirmed = handoff.confirmed.value;
  const [late, setLate] = useState(false);
  useEffect(() => {
    setLate(false);
    const timer = setTimeout(() => setLate(true), noAnswerAfterMs);
    return () => clearTimeout(timer);
  }, [handoff]);
  const waiting = (
    <p role="status" class="step-note">
      {t("Waiting for your other device…")}
    </p>
  );
  const noAnswer = <p class="step-note">{t("No answer yet? Your other devices may not have your messages either. Try another way.")}</p>;
  if (code === null) {
    return (
      <>
        <ol class="signin-lines">
          <li>{t("Open {name} on a device where you’re logged in.", { name: brand.name })}</li>
          <li>{t("It shows a code. This device shows the same code here.")}</li>
          <li>{t("If both codes match, confirm on both devices.")}</li>
        </ol>
        {handoff.failed.value ? <ErrorLine message={t("Could not ask your other devices. Try another way.")} /> : waiting}
        {late && noAnswer}
      </>
    );
  }
  return (
    <>
      <p>{t("Does your other device show this code?")}</p>
      <HandoffCode code={code} />
      {confirmed ? (
        waiting
      ) : (
        <Button variant="primary" wide onClick={() => handoff.sameCode()}>
          {t("Yes, same code")}
        </Button>
      )}
      {confirmed && noAnswer}
    </>
  );
}

function PasswordView(props: { form: UnlockForm }) {
  const { form } = props;
  const [password, setPassword] = useState("");
  const working = form.working.value;
  return (
    <form
      class="unlock-view"
      onSubmit={(event) => {
        event.preventDefault();
        void form.submitPassword(password).then((opened) => {
          if (!opened) setPassword("");
        });
      }}
    >
      <TextField label={t("Password")} type="password" autocomplete="current-password" required autoFocus value={password} onValue={setPassword} />
      <NoticeLine notice={form.notice.value} />
      <Button variant="primary" wide type="submit" disabled={working}>
        {working ? t("Checking…") : t("Open my messages")}
      </Button>
      <p class="step-note">{t("3 tries every 15 minutes.")}</p>
    </form>
  );
}

function KeyView(props: { form: UnlockForm }) {
  const { form } = props;
  const [key, setKey] = useState("");
  const working = form.working.value;
  return (
    <form
      class="unlock-view"
      onSubmit={(event) => {
        event.preventDefault();
        void form.submitRecoveryKey(key);
      }}
    >
      <p class="step-note">{t("The recovery key you saved when you made your account.")}</p>
      <TextField
        label={t("Recovery key")}
        mono
        required
        autoFocus
        autocomplete="off"
        spellcheck={false}
        autocapitalize="characters"
        style={{ textTransform: "uppercase" }}
        placeholder={t("XXXX-XXXX-XXXX-XXXX-…")}
        value={key}
        onValue={setKey}
      />
      <NoticeLine notice={form.notice.value} />
      <Button variant="primary" wide type="submit" disabled={working}>
        {working ? t("Checking…") : t("Use recovery key")}
      </Button>
    </form>
  );
}

export function UnlockFormView(props: { form: UnlockForm; laterLabel?: string }) {
  const { form } = props;
  const view = form.view.value;
  const back = { label: t("Other ways"), onClick: () => form.otherWays() };
  return (
    <section class="unlock-form" aria-label={t("Ways to open your messages")}>
      {view === "choose" ? (
        <Choices form={form} laterLabel={props.laterLabel ?? t("Later")} />
      ) : (
        <>
          <StepHeader
            back={back}
            title={view === "device" ? t("Approve on another device") : view === "password" ? t("Password") : t("Recovery key")}
          />
          {view === "device" ? <DeviceView form={form} /> : view === "password" ? <PasswordView form={form} /> : <KeyView form={form} />}
        </>
      )}
    </section>
  );
}
