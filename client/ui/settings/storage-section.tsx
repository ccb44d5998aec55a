// "Storage": how much of the plan's file storage the user's files take, and deleting them all.
import { useEffect, useState } from "preact/hooks";
import type { SettingsApp } from "../../app";
import { canDeleteAll, sizeText, usageMeter } from "../../app";
import { Button, Dialog, ErrorLine, Spinner } from "../components";
import { plural, t } from "../i18n";
import { SettingsGroup, useActions } from "./parts";

export function StorageSection(props: { settings: SettingsApp }) {
  const { storage } = props.settings;
  const state = storage.state.value;
  const actions = useActions();
  const [confirming, setConfirming] = useState(false);
  useEffect(() => void storage.load(), []);
  const usage = state.usage;

  const deleteAll = async () => {
    setConfirming(false);
    let deleted = "";
    await actions.run(async () => {
      const result = await storage.deleteAll();
      if ("error" in result) return result.error;
      deleted = t("Deleted {n} and freed {size}.", { n: plural(result.files, "file", "files"), size: sizeText(result.bytes) });
      return null;
    });
    if (deleted) actions.say(deleted);
  };

  return (
    <>
      {actions.lines}
      <ErrorLine message={state.error && t(state.error)} />
      <SettingsGroup title={t("Your files")}>
        {usage ? (
          <>
            <p class="storage-usage">{t("{used} of {quota}", { used: sizeText(usage.usedBytes), quota: sizeText(usage.quotaBytes) })}</p>
            <div
              class={usageMeter(usage).full ? "storage-meter storage-meter-full" : "storage-meter"}
              role="meter"
              aria-label={t("Storage used")}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(usageMeter(usage).share * 100)}
            >
              <span class="storage-meter-fill" style={{ inlineSize: `${usageMeter(usage).share * 100}%` }} />
            </div>
            <p class="settings-hint">{plural(usage.files, "file", "files")}</p>
            {canDeleteAll(usage) && (
              <Button variant="danger" disabled={actions.busy} onClick={() => setConfirming(true)}>
                {t("Delete all files")}
              </Button>
            )}
            <p class="settings-hint">{t("Deleting a message frees its files.")}</p>
          </>
        ) : (
          !state.error && <Spinner />
        )}
      </SettingsGroup>
      {confirming && (
        <Dialog
          title={t("Delete all files?")}
          onClose={() => setConfirming(false)}
          actions={
            <>
              <Button onClick={() => setConfirming(false)}>{t("Cancel")}</Button>
              <Button variant="danger" onClick={() => void deleteAll()}>
                {t("Delete all files")}
              </Button>
            </>
          }
        >
          <p>{t("Every file you sent is deleted from the service, in every chat. This can’t be undone.")}</p>
        </Dialog>
      )}
    </>
  );
}
