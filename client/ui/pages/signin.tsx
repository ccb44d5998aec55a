import { startPage } from "../../app";
import type { StartPage } from "../../app";
import { Spinner } from "../components";
import { t } from "../i18n";
import { Screen, mount } from "../shell";

function SignIn(props: { page: StartPage }) {
  if (props.page.openingChats.value) {
    return (
      <Screen>
        <Spinner label={t("Opening your chats…")} />
      </Screen>
    );
  }
  return (
    <Screen>
      <h1>{t("Welcome")}</h1>
      <p>{t("Private conversations, encrypted on your devices.")}</p>
    </Screen>
  );
}

const page = startPage();
mount(() => <SignIn page={page} />);
