// Forwarding a message to one or more chats of the list.
import { useState } from "preact/hooks";
import type { ChatsApp, ThreadEntry } from "../../app";
import { Button, Dialog, ErrorLine } from "../components";
import { t } from "../i18n";
import { rowTitle } from "./titles";

export function ForwardDialog(props: { app: ChatsApp; entry: ThreadEntry; onClose: () => void }) {
  const { app } = props;
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const targets = app.chatRows.value.filter((row) => row.id !== null && row.kind !== "official" && row.kind !== "requests" && !row.request);
  const toggle = (id: string, on: boolean) => {
    const next = new Set(chosen);
    if (on) next.add(id);
    else next.delete(id);
    setChosen(next);
  };
  const forward = async () => {
    setBusy(true);
    const failure = await app.screens.forward(props.entry.id, [...chosen]);
    setBusy(false);
    if (failure) setError(failure);
    else props.onClose();
  };
  return (
    <Dialog
      title={t("Forward message")}
      onClose={props.onClose}
      actions={
        <>
          <Button onClick={props.onClose}>{t("Cancel")}</Button>
          <Button variant="primary" disabled={busy || chosen.size === 0} onClick={() => void forward()}>
            {t("Forward")}
          </Button>
        </>
      }
    >
      <fieldset class="forward-targets">
        <legend class="visually-hidden">{t("Chats")}</legend>
        {targets.map((row) => (
          <label key={row.key} class="forward-target">
            <input type="checkbox" checked={chosen.has(row.id!)} onChange={(event) => toggle(row.id!, event.currentTarget.checked)} />
            <span dir="auto">{rowTitle(row)}</span>
          </label>
        ))}
      </fieldset>
      <ErrorLine message={error && t(error)} />
    </Dialog>
  );
}
