// "Appearance": theme, accent colour, text size, reduced motion and the language (a language
// change reloads the page, so every text comes again in the new language).
import { useEffect, useState } from "preact/hooks";
import type { Accent, TextSize, Theme } from "../appearance";
import { accents, onAppearanceChange, readAppearance, saveAppearance, textSizes, themes } from "../appearance";
import { Select, Switch } from "../components";
import { languages, t } from "../i18n";
import { SettingsGroup } from "./parts";

const themeLabel = (theme: Theme): string => (theme === "vault" ? t("Dark") : theme === "daylight" ? t("Light") : t("Same as the system"));

const accentLabel = (accent: Accent): string =>
  ({ mint: t("Mint"), sky: t("Sky"), violet: t("Violet"), coral: t("Coral"), amber: t("Amber") })[accent];

const textLabel = (size: TextSize): string => ({ small: t("Small"), default: t("Default"), large: t("Large"), larger: t("Larger") })[size];

export function AppearanceSection() {
  const [appearance, setAppearance] = useState(readAppearance);
  useEffect(() => onAppearanceChange(setAppearance), []);
  return (
    <SettingsGroup>
      <Select
        label={t("Theme")}
        value={appearance.theme}
        options={themes.map((theme) => ({ value: theme, label: themeLabel(theme) }))}
        onValue={(value) => saveAppearance({ theme: value as Theme })}
      />
      <Select
        label={t("Accent colour")}
        value={appearance.accent}
        options={accents.map((accent) => ({ value: accent, label: accentLabel(accent) }))}
        onValue={(value) => saveAppearance({ accent: value as Accent })}
      />
      <Select
        label={t("Text size")}
        value={appearance.text}
        options={textSizes.map((size) => ({ value: size, label: textLabel(size) }))}
        onValue={(value) => saveAppearance({ text: value as TextSize })}
      />
      <Switch
        label={t("Reduce motion")}
        hint={t("Turns off animations and transitions.")}
        checked={appearance.reduceMotion}
        onValue={(reduceMotion) => saveAppearance({ reduceMotion })}
      />
      <Select
        label={t("Language")}
        value={appearance.lang}
        hint={t("The window reloads in the new language.")}
        options={languages.map((language) => ({ value: language.code, label: language.label, lang: language.code }))}
        onValue={(value) => saveAppearance({ lang: value as (typeof languages)[number]["code"] })}
      />
    </SettingsGroup>
  );
}
