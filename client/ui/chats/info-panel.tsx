// The chat information beside the open chat: the person (photo, name, username, bio from the
// encrypted profile), notifications, auto-delete, the devices in the chat, and its media.
import { useEffect, useMemo, useState } from "preact/hooks";
import type { ChatsApp, MuteChoice, PersonProfile, SelectedChat } from "../../app";
import { autoDeleteChoices } from "../../app";
import { Avatar, Button, ErrorLine, IconButton, Select } from "../components";
import { formatDate, formatNumber, t } from "../i18n";
import { MediaGallery } from "../media";
import { SafetySection } from "./safety-number";
import { chatTitle } from "./titles";
import { presenceText } from "./words";

const hourSeconds = 3600;

function autoDeleteLabel(seconds: number): string {
  switch (seconds) {
    case 0:
      return t("Off");
    case 86_400:
      return t("1 day");
    case 604_800:
      return t("1 week");
    case 2_592_000:
      return t("1 month");
    default:
      return t("{n} hours", { n: formatNumber(seconds / hourSeconds) });
  }
}

function usePhoto(photo: Blob | null): string | null {
  const url = useMemo(() => (photo ? URL.createObjectURL(photo) : null), [photo]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  return url;
}

function AutoDelete(props: { app: ChatsApp; chat: SelectedChat; failed: (error: string | null) => void }) {
  const { app, chat } = props;
  const [custom, setCustom] = useState<string | null>(null);
  const current = chat.autoDeleteSeconds;
  const known = (autoDeleteChoices as readonly number[]).includes(current);
  const options = [
    ...autoDeleteChoices.map((seconds) => ({ value: String(seconds), label: autoDeleteLabel(seconds) })),
    ...(known ? [] : [{ value: String(current), label: autoDeleteLabel(current) }]),
    { value: "custom", label: t("Custom…") },
  ];
  const set = (seconds: number) => void app.screens.setAutoDelete(seconds).then(props.failed);
  return (
    <div class="info-section">
      <Select
        label={t("Auto-delete messages")}
        value={custom !== null ? "custom" : String(current)}
        options={options}
        onValue={(value) => {
          if (value === "custom") setCustom("");
          else {
            setCustom(null);
            set(Number(value));
          }
        }}
        hint={t("New messages disappear for everyone after this time.")}
      />
      {custom !== null && (
        <form
          class="info-inline"
          onSubmit={(event) => {
            event.preventDefault();
            const hours = Number(custom);
            if (!Number.isInteger(hours) || hours < 1 || hours > 8760) return props.failed(t("Enter a whole number of hours from 1 to 8760."));
            setCustom(null);
            set(hours * hourSeconds);
          }}
        >
          <label class="field-label" for="auto-delete-hours">
            {t("Hours")}
          </label>
          <input
            id="auto-delete-hours"
            class="field-input"
            type="number"
            min={1}
            max={8760}
            value={custom}
            onInput={(event) => setCustom(event.currentTarget.value)}
          />
          <Button type="submit">{t("Set")}</Button>
        </form>
      )}
    </div>
  );
}

function Mute(props: { app: ChatsApp; chat: SelectedChat; failed: (error: string | null) => void }) {
  const { app, chat } = props;
  const choices: { value: MuteChoice; label: string }[] = [
    { value: "hour", label: t("1 hour") },
    { value: "hours8", label: t("8 hours") },
    { value: "week", label: t("1 week") },
    { value: "forever", label: t("Mute forever") },
  ];
  const until = chat.mutedUntil ? Date.parse(chat.mutedUntil) : NaN;
  return (
    <div class="info-section">
      <h3 class="info-heading">{t("Notifications")}</h3>
      {chat.muted ? (
        <>
          <p class="info-text">
            {until > Date.now() + 10 * 365 * 86_400_000
              ? t("Muted")
              : t("Muted until {time}", { time: formatDate(until, { dateStyle: "medium", timeStyle: "short" }) })}
          </p>
          <Button onClick={() => void app.screens.setMute("off").then(props.failed)}>{t("Unmute")}</Button>
        </>
      ) : (
        <div class="info-choices" role="group" aria-label={t("Mute")}>
          {choices.map((choice) => (
            <Button key={choice.value} onClick={() => void app.screens.setMute(choice.value).then(props.failed)}>
              {choice.label}
            </Button>
          ))}
        </div>
      )}
    </div>
  );
}

export function InfoPanel(props: { app: ChatsApp; chat: SelectedChat; onClose: () => void }) {
  const { app, chat } = props;
  const [profile, setProfile] = useState<PersonProfile | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<"photos" | "files">("photos");
  const peerId = chat.peerId;
  useEffect(() => {
    setProfile(null);
    if (!peerId) return;
    let live = true;
    void app.screens.profileOf(peerId).then(
      (found) => live && setProfile(found),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [peerId]);
  const photo = usePhoto(profile?.photo ?? null);
  const failed = (failure: string | null) => setError(failure && t(failure));
  const title = chatTitle({ ...chat, name: profile?.name || chat.name });

  return (
    <aside class="info-panel" aria-label={t("Chat information")}>
      <header class="info-header">
        <h2>{t("Chat information")}</h2>
        <IconButton label={t("Close")} icon="close" onClick={props.onClose} />
      </header>
      <div class="info-body">
        <div class="info-person">
          <Avatar name={title} photo={photo} icon={chat.kind === "self" ? "saved" : undefined} size="large" />
          <p class="info-name" dir="auto">
            {title}
          </p>
          {chat.username && <p class="info-username" dir="ltr">{`@${chat.username}`}</p>}
          {chat.presence && <p class="info-text">{presenceText(chat.presence)}</p>}
          {profile?.bio && (
            <p class="info-bio" dir="auto">
              {profile.bio}
            </p>
          )}
        </div>
        <ErrorLine message={error} />
        {chat.kind !== "self" && <Mute app={app} chat={chat} failed={failed} />}
        {chat.kind === "direct" && <AutoDelete app={app} chat={chat} failed={failed} />}
        <div class="info-section">
          <h3 class="info-heading">{t("Devices")}</h3>
          <p class="info-text">
            {chat.kind === "self"
              ? t("Your devices in this chat: {n}", { n: formatNumber(chat.devices.mine) })
              : t("Your devices: {mine}. Their devices: {peer}.", { mine: formatNumber(chat.devices.mine), peer: formatNumber(chat.devices.peer) })}
          </p>
        </div>
        <SafetySection app={app} chat={chat} />
        <div class="info-section">
          <div class="info-tabs" role="tablist" aria-label={t("Media")}>
            <button type="button" role="tab" aria-selected={tab === "photos"} onClick={() => setTab("photos")}>
              {t("Photos")}
            </button>
            <button type="button" role="tab" aria-selected={tab === "files"} onClick={() => setTab("files")}>
              {t("Files")}
            </button>
          </div>
          <div role="tabpanel">
            <MediaGallery chatId={chat.id} show={tab} />
          </div>
        </div>
      </div>
    </aside>
  );
}
