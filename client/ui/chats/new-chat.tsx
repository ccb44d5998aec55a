// "New chat": finds a person by username and opens (or creates) the direct chat, from the account
// or from a new anonymous profile made for writing to them.
import { useId, useState } from "preact/hooks";
import type { ChatsApp } from "../../app";
import { Button, Dialog, ErrorLine, TextField } from "../components";
import { t } from "../i18n";

const usernamePattern = /^@?[A-Za-z0-9_]{3,32}$/;

export function NewChatDialog(props: { app: ChatsApp; onClose: () => void }) {
  const [username, setUsername] = useState("");
  const [anonymously, setAnonymously] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const hintId = useId();
  const open = async () => {
    const name = username.trim();
    if (!usernamePattern.test(name)) {
      setError(t("A username has 3 to 32 letters, digits or _."));
      return;
    }
    setBusy(true);
    const failure = await props.app.screens.newChat(name, anonymously);
    setBusy(false);
    if (failure) setError(t(failure));
    else props.onClose();
  };
  return (
    <Dialog
      title={t("New chat")}
      onClose={props.onClose}
      actions={
        <>
          <Button onClick={props.onClose}>{t("Cancel")}</Button>
          <Button variant="primary" type="submit" form="new-chat" disabled={busy}>
            {t("Open chat")}
          </Button>
        </>
      }
    >
      <form
        id="new-chat"
        class="new-chat"
        onSubmit={(event) => {
          event.preventDefault();
          void open();
        }}
      >
        <TextField label={t("Username")} value={username} onValue={setUsername} autoFocus autoComplete="off" spellcheck={false} />
        <div>
          <label class="dialog-check">
            <input
              type="checkbox"
              checked={anonymously}
              aria-describedby={hintId}
              onChange={(event) => setAnonymously(event.currentTarget.checked)}
            />
            {t("Write anonymously")}
          </label>
          <p id={hintId} class="dialog-check-hint">
            {t("A separate profile of yours, made for this person, that they can’t link to your account.")}
          </p>
        </div>
        <ErrorLine message={error} />
      </form>
    </Dialog>
  );
}
