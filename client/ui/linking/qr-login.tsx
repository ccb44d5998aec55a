// The new device's QR code on the sign-in page: the code to scan, the login code to paste
// instead, and "Copy code".
import type { QrStep } from "../../app";
import { Button, Spinner } from "../components";
import { t } from "../i18n";
import { FailureLine } from "../signin/parts";
import { QrCode } from "./qr-code";
import "./linking.css";

export function QrLoginView(props: { qr: QrStep | null }) {
  const { qr } = props;
  const address = qr?.address.value ?? null;
  const code = qr?.code.value ?? null;
  const busy = qr?.busy.value ?? null;
  return (
    <div class="qr-login">
      {busy !== null ? (
        <p role="status" class="qr-login-waiting">
          <Spinner />
          {t(busy)}
        </p>
      ) : address === null || code === null ? (
        <p role="status" class="qr-login-waiting">
          <Spinner />
          {t("Preparing…")}
        </p>
      ) : (
        <>
          <QrCode text={address} label={t("QR code for logging in")} />
          <p class="step-note">{t("The code changes every minute. No camera? Paste this in Settings → Devices:")}</p>
          <div class="qr-login-code">
            <output class="qr-login-code-text" aria-label={t("Login code")} dir="ltr">
              {code}
            </output>
            <Button onClick={() => void qr?.copyCode()}>{t("Copy code")}</Button>
          </div>
        </>
      )}
      <FailureLine failure={qr?.error.value ?? null} />
    </div>
  );
}
