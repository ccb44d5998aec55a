// "Notifications and sounds": the system's notifications for the client (with the way to turn
// them on), what they show, the start at login, the media preferences and the message sound.
import { useEffect } from "preact/hooks";
import type { MediaPrefKey, PrivacyChoices, SettingsApp } from "../../app";
import { brand, messageSounds, notificationPreviews } from "../../app";
import { Button, Select, Switch } from "../components";
import { t } from "../i18n";
import { SettingsGroup, SettingsRow, useActions } from "./parts";

const previewLabel = (preview: PrivacyChoices["notificationPreview"]): string =>
  preview === "hidden" ? t("Nothing") : preview === "sender" ? t("Sender") : t("Sender and text");

function SystemNotifications(props: { settings: SettingsApp }) {
  const { notifications } = props.settings;
  const allowed = notifications.allowed.value;
  if (allowed === undefined) return null;
  if (allowed === false) {
    return (
      <SettingsRow label={t("Notifications are off for {app} in your system settings.", { app: brand.name })}>
        <Button onClick={() => void notifications.openSystemSettings()}>{t("Turn on")}</Button>
      </SettingsRow>
    );
  }
  return <SettingsRow label={t("Notifications on this device")} detail={allowed ? t("On") : t("Shown by your system")} />;
}

export function NotificationsSection(props: { settings: SettingsApp }) {
  const { settings } = props;
  const { notifications, privacy, media } = settings;
  const actions = useActions();
  useEffect(() => notifications.watch(), []);
  useEffect(() => void privacy.read().then((failed) => failed && actions.say(null, failed)), []);
  const preview = privacy.choices.value?.notificationPreview;
  const startAtLogin = notifications.startAtLogin.value;
  const prefs = media.prefs.value;
  const mediaSwitch = (key: Exclude<MediaPrefKey, "sound">, label: string, hint: string) => (
    <Switch label={label} hint={hint} checked={prefs[key]} onValue={(on) => void media.setMediaPref(key, on)} />
  );

  return (
    <>
      {actions.lines}
      <SettingsGroup title={t("When the app is closed")}>
        <SystemNotifications settings={settings} />
        {preview && (
          <Select
            label={t("Notifications show")}
            value={preview}
            options={notificationPreviews.map((choice) => ({ value: choice, label: previewLabel(choice) }))}
            onValue={(value) => void actions.run(() => privacy.choose({ notificationPreview: value as PrivacyChoices["notificationPreview"] }))}
          />
        )}
        {startAtLogin !== null && (
          <Switch label={t("Open when your computer starts")} checked={startAtLogin} onValue={(on) => void notifications.setStartAtLogin(on)} />
        )}
      </SettingsGroup>

      <SettingsGroup title={t("In the app")}>
        {mediaSwitch("inApp", t("Banners and sounds in the app"), t("For new messages that get no system notification."))}
        {mediaSwitch("reactions", t("Reactions"), t("Notify me when someone reacts to my messages."))}
        {mediaSwitch("badgeMuted", t("Count muted chats"), t("Muted chats add to the unread count."))}
        {mediaSwitch("autoPhotos", t("Download photos automatically"), t("Photos up to 8 MB load by themselves."))}
      </SettingsGroup>

      <SettingsGroup title={t("Sound")}>
        <div class="settings-inline">
          <Select
            label={t("Message sound")}
            hint={t("Plays with new messages.")}
            value={prefs.sound}
            options={messageSounds.map((sound) => ({ value: sound.id, label: t(sound.label) }))}
            onValue={(value) => {
              const sound = messageSounds.find((choice) => choice.id === value)?.id ?? "ping";
              void media.setMediaPref("sound", sound);
              media.playSound(sound, true);
            }}
          />
          <Button disabled={prefs.sound === "none"} onClick={() => media.playSound(prefs.sound, true)}>
            {t("Play")}
          </Button>
        </div>
      </SettingsGroup>
    </>
  );
}
