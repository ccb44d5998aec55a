import type { ChatsApp } from "../../app";
import { ChatsScreen } from "../chats";
import { Button, Spinner } from "../components";
import { NameStepCard } from "../signin";
import { t } from "../i18n";
import { LinkingPrompts } from "../linking";
import { SettingsScreen } from "../settings";
import { Screen } from "../shell";
import { LockScreenView } from "./lock-screen";
import "./chats.css";

/** The chats page: the start-up and its screens, then the list beside the open chat. */
export function ChatsPage(props: { app: ChatsApp }) {
  const { app } = props;
  const screen = app.screen.value;
  if (app.settings.section.value !== null && (screen.kind === "chats" || screen.kind === "unconfirmed"))
    return <SettingsScreen settings={app.settings} />;
  switch (screen.kind) {
    case "chats": {
      const nameStep = app.accountPrompts.value?.nameStep.value;
      if (nameStep)
        return (
          <Screen>
            <NameStepCard step={nameStep} />
          </Screen>
        );
      const linking = app.accountPrompts.value?.linking;
      return (
        <>
          <ChatsScreen app={app} />
          {linking && <LinkingPrompts linking={linking} />}
        </>
      );
    }
    case "starting":
      return (
        <Screen>
          <p role="status">{t("Opening your chats…")}</p>
          <Spinner />
        </Screen>
      );
    case "lost":
      return (
        <Screen>
          <h1>{t("Log in again")}</h1>
          <p>{t("This browser no longer has the keys for this login.")}</p>
          <Button variant="primary" wide onClick={() => void app.signOut("user")}>
            {t("Log in again")}
          </Button>
        </Screen>
      );
    case "lock":
      return <LockScreenView open={() => app.openLockScreen()} />;
    case "unconfirmed":
      return (
        <Screen>
          <p role="status">{t("Confirm this login from one of your other devices.")}</p>
          <div class="screen-actions">
            <Button onClick={() => app.settings.open()}>{t("Settings")}</Button>
            <Button onClick={() => void app.signOut("user")}>{t("Log out")}</Button>
          </div>
        </Screen>
      );
    case "error":
      return (
        <Screen>
          <p role="alert">{t(screen.message)}</p>
          {screen.retry === "reload" && (
            <div class="screen-actions">
              <Button variant="primary" onClick={() => app.reload()}>
                {t("Reload")}
              </Button>
              <Button onClick={() => void app.signOut("user")}>{t("Log out")}</Button>
            </div>
          )}
          {/* The saved login is kept and only unread: logging out would throw a sound device away. */}
          {screen.retry === "again" && (
            <div class="screen-actions">
              <Button variant="primary" onClick={() => app.retryStart()}>
                {t("Try again")}
              </Button>
            </div>
          )}
        </Screen>
      );
  }
}
