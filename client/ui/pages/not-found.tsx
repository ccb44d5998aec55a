import { LinkButton } from "../components";
import { t } from "../i18n";
import { Screen, mount } from "../shell";

function NotFound() {
  return (
    <Screen>
      <h1>{t("Page not found")}</h1>
      <p>{t("This address doesn’t exist. Check that it starts with our real domain or .onion address.")}</p>
      <LinkButton variant="primary" href="/">
        {t("Go to sign in")}
      </LinkButton>
    </Screen>
  );
}

mount(() => <NotFound />);
