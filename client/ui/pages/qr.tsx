import { t } from "../i18n";
import { Screen, mount } from "../shell";

function ApproveQr() {
  return (
    <Screen>
      <h1>{t("Approve a login")}</h1>
      <p>{t("Open this page from a signed-in device to approve the login shown as a QR code.")}</p>
    </Screen>
  );
}

mount(() => <ApproveQr />);
