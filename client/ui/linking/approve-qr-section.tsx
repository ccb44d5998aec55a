// Settings → Devices, "Approve a QR login": the login code pasted from the new device, then the
// approve form in the field's place.
import { useState } from "preact/hooks";
import type { QrPasteField } from "../../app";
import { Button, ErrorLine, TextField } from "../components";
import { t } from "../i18n";
import { ApproveFormView } from "./approve-form";
import "./linking.css";

export function ApproveQrSection(props: { field: QrPasteField }) {
  const { field } = props;
  const [text, setText] = useState("");
  const form = field.form.value;
  if (form) return <ApproveFormView form={form} />;
  return (
    <form
      class="approve-qr"
      onSubmit={(event) => {
        event.preventDefault();
        if (field.submit(text)) setText("");
      }}
    >
      <TextField
        label={t("Approve a QR login: paste the code from the new device")}
        mono
        autocomplete="off"
        spellcheck={false}
        autocapitalize="none"
        value={text}
        onValue={setText}
      />
      <ErrorLine message={field.error.value && t(field.error.value)} />
      {field.status.value && (
        <p role="status" class="linking-status">
          {t(field.status.value)}
        </p>
      )}
      <Button type="submit">{t("Continue")}</Button>
    </form>
  );
}
