// "Privacy": read receipts, typing indicators and who sees the user's name on forwarded messages,
// each sent to the service as it changes.
import { useEffect } from "preact/hooks";
import type { Audience, SettingsApp } from "../../app";
import { audiences } from "../../app";
import { Select, Spinner, Switch } from "../components";
import { t } from "../i18n";
import { SettingsGroup, useActions } from "./parts";
import { audienceLabel } from "./profile-section";

export function PrivacySection(props: { settings: SettingsApp }) {
  const { privacy } = props.settings;
  const actions = useActions();
  useEffect(() => void privacy.read().then((failed) => failed && actions.say(null, failed)), []);
  const choices = privacy.choices.value;
  return (
    <>
      {actions.lines}
      {choices ? (
        <SettingsGroup>
          <Switch
            label={t("Read receipts")}
            hint={t("Your contacts see when you have read their messages.")}
            checked={choices.readReceipts}
            onValue={(readReceipts) => void actions.run(() => privacy.choose({ readReceipts }))}
          />
          <Switch
            label={t("Typing indicators")}
            hint={t("People in a chat see when you are typing.")}
            checked={choices.typingIndicators}
            onValue={(typingIndicators) => void actions.run(() => privacy.choose({ typingIndicators }))}
          />
          <Select
            label={t("Your name on forwarded messages")}
            hint={t("Who sees that a message someone forwards came from you.")}
            value={choices.forwards}
            options={audiences.map((audience) => ({ value: audience, label: audienceLabel(audience) }))}
            onValue={(value) => void actions.run(() => privacy.choose({ forwards: value as Audience }))}
          />
        </SettingsGroup>
      ) : (
        <Spinner />
      )}
    </>
  );
}
