// The approve form of a QR login: which device asks, the warning, and "Yes, log in" or "No".
import type { ApproveForm } from "../../app";
import { Button, ErrorLine, Spinner } from "../components";
import { t } from "../i18n";
import "./linking.css";

export function ApproveFormView(props: { form: ApproveForm }) {
  const stage = props.form.stage.value;
  if (stage.kind === "loading") return <Spinner label={t("Loading…")} />;
  if (stage.kind !== "asking") return null;
  const { device } = stage;
  return (
    <section class="approve-form" aria-labelledby="approve-form-title">
      <h2 id="approve-form-title" dir="auto">
        {t("Log in on {device}?", { device: device.deviceName || t("a new device") })}
      </h2>
      {device.platform && <p class="linking-detail">{device.platform}</p>}
      <p class="linking-warning">{t("Only if it’s your device, in front of you. It will see all your chats.")}</p>
      <ErrorLine message={stage.error && t(stage.error)} />
      <div class="linking-actions" role="group" aria-label={t("Approve a login")}>
        <Button onClick={() => props.form.decline()} disabled={stage.working}>
          {t("No")}
        </Button>
        <Button variant="primary" onClick={() => void props.form.approve()} disabled={stage.working}>
          {t("Yes, log in")}
        </Button>
      </div>
    </section>
  );
}
