// The new-login prompt: a session of the account that waits for this device, to confirm or end
// it, or to receive the history key once both screens show the same code.
import type { NewLoginPrompt } from "../../app";
import { Button, Spinner } from "../components";
import { t } from "../i18n";
import { HandoffCode } from "./handoff-code";
import "./linking.css";

function Actions(props: { prompt: NewLoginPrompt }) {
  const { prompt } = props;
  const { view, working } = prompt;
  if (view.kind === "cannot-serve") {
    return (
      <>
        <p>{t("This device can’t open your messages either. On your new device, choose another way.")}</p>
        <div class="linking-actions">
          <Button variant="primary" onClick={() => prompt.close()}>
            {t("Got it")}
          </Button>
        </div>
      </>
    );
  }
  if (view.kind === "code") {
    return (
      <>
        <p>{t("Does your new device show this code?")}</p>
        {view.code === null ? (
          <p role="status" class="linking-status">
            <Spinner />
            {t("Getting the code…")}
          </p>
        ) : (
          <HandoffCode code={view.code} />
        )}
        <div class="linking-actions">
          <Button disabled={working} onClick={() => prompt.close()}>
            {t("No")}
          </Button>
          {view.code !== null && (
            <Button variant="primary" disabled={working} onClick={() => void prompt.sameCode()}>
              {t("Yes, same code")}
            </Button>
          )}
        </div>
      </>
    );
  }
  return (
    <div class="linking-actions">
      <Button variant="danger" disabled={working} onClick={() => void prompt.endSession()}>
        {t("End session")}
      </Button>
      <Button variant="primary" disabled={working} onClick={() => void prompt.confirm()}>
        {view.giveMessages ? t("Give it my messages") : t("It’s me")}
      </Button>
    </div>
  );
}

export function NewLoginView(props: { prompt: NewLoginPrompt }) {
  const { prompt } = props;
  const { session } = prompt;
  return (
    <section class="linking-prompt" role="dialog" aria-labelledby="new-login-title">
      <h2 id="new-login-title">{prompt.confirmed ? t("Open your messages?") : t("New login")}</h2>
      <p class="linking-device" dir="auto">
        {session.deviceName || t("Unknown device")}
        {session.platform && <span class="linking-detail"> · {session.platform}</span>}
      </p>
      <Actions prompt={prompt} />
    </section>
  );
}
