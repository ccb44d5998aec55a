// The settings screen: the list of sections in their groups beside the open section. Escape or
// "Back to chats" closes it.
import { useEffect, useRef } from "preact/hooks";
import type { SectionId, SettingsApp } from "../../app";
import { confirmFirst } from "../../app";
import { IconButton, List, ListRow } from "../components";
import { t } from "../i18n";
import { AboutSection } from "./about-section";
import { AccountSection } from "./account-section";
import { AppearanceSection } from "./appearance-section";
import { DevicesSection } from "./devices-section";
import { NotificationsSection } from "./notifications-section";
import { PasscodeSection } from "./passcode-section";
import { PrivacySection } from "./privacy-section";
import { ProfileSection } from "./profile-section";
import { StorageSection } from "./storage-section";
import "./settings.css";

function SectionBody(props: { settings: SettingsApp; id: SectionId }) {
  const { settings } = props;
  switch (props.id) {
    case "profile":
      return settings.confirmed.value ? <ProfileSection settings={settings} /> : <p class="settings-hint">{t(confirmFirst)}</p>;
    case "account":
      return settings.confirmed.value ? <AccountSection settings={settings} /> : <p class="settings-hint">{t(confirmFirst)}</p>;
    case "lock":
      return <PasscodeSection settings={settings} />;
    case "devices":
      return <DevicesSection settings={settings} />;
    case "privacy":
      return <PrivacySection settings={settings} />;
    case "notifications":
      return <NotificationsSection settings={settings} />;
    case "appearance":
      return <AppearanceSection />;
    case "storage":
      return <StorageSection settings={settings} />;
    case "about":
      return <AboutSection settings={settings} />;
  }
}

export function SettingsScreen(props: { settings: SettingsApp }) {
  const { settings } = props;
  const open = settings.section.value;
  const section = settings.sections.find((s) => s.id === open) ?? settings.sections[0]!;
  const groups = [...new Set(settings.sections.map((s) => s.group))];
  const header = useRef<HTMLElement>(null);
  useEffect(() => {
    // The control that opened the settings is gone: the keyboard starts at "Back to chats".
    header.current?.querySelector("button")?.focus();
    // A dialog keeps its own Escape.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) settings.close();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div class="settings">
      <nav class="settings-nav" aria-label={t("Settings")}>
        <header class="settings-nav-header" ref={header}>
          <IconButton label={t("Back to chats")} icon="back" onClick={() => settings.close()} />
          <h1 class="settings-title">{t("Settings")}</h1>
        </header>
        <div class="settings-nav-list">
          {groups.map((group) => (
            <List key={group}>
              {settings.sections
                .filter((s) => s.group === group)
                .map((s) => (
                  <ListRow key={s.id} title={t(s.label)} subtitle={t(s.hint)} current={s.id === section.id} onClick={() => settings.show(s.id)} />
                ))}
            </List>
          ))}
        </div>
      </nav>
      <main class="settings-main">
        <section class="settings-section" aria-labelledby="settings-section-title">
          <h2 id="settings-section-title" class="settings-section-title">
            {t(section.label)}
          </h2>
          <SectionBody key={section.id} settings={settings} id={section.id} />
        </section>
      </main>
    </div>
  );
}
