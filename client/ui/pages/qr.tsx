// "/qr": a camera opened the QR code of a new device; this device approves its login.
import { qrPage, qrPageOutcome } from "../../app";
import type { QrPage } from "../../app";
import { Spinner } from "../components";
import { t } from "../i18n";
import { ApproveFormView } from "../linking";
import { Screen, mount } from "../shell";

function ApproveQr(props: { page: QrPage }) {
  const state = props.page.state.value;
  if (state.kind === "loading") return <Spinner label={t("Loading…")} />;
  if (state.kind === "message") return <p role="status">{t(state.text)}</p>;
  const outcome = qrPageOutcome(state.form.stage.value);
  if (outcome !== null) return <p role="status">{t(outcome)}</p>;
  return <ApproveFormView form={state.form} />;
}

const page = qrPage();
mount(() => (
  <Screen>
    <ApproveQr page={page} />
  </Screen>
));
