// The appearance record as stored under "cv-appearance": every field read leniently, so a bad
// value takes its default and a damaged record counts as empty.

import { type LanguageCode, isLanguage } from "../i18n/languages";

export const themes = ["vault", "daylight", "auto"] as const;
export const accents = ["mint", "sky", "violet", "coral", "amber"] as const;
export const textSizes = ["small", "default", "large", "larger"] as const;

export type Theme = (typeof themes)[number];
export type Accent = (typeof accents)[number];
export type TextSize = (typeof textSizes)[number];

export interface Appearance {
  theme: Theme;
  accent: Accent;
  text: TextSize;
  reduceMotion: boolean;
  lang: LanguageCode;
}

export const appearanceKey = "cv-appearance";

/** The stored JSON object, or an empty one when it is missing or not an object. */
export function storedRecord(json: string | null): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(json ?? "{}");
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function pick<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

/** The first two letters of the web view's language when supported, else English. */
function defaultLanguage(webViewLanguage: string): LanguageCode {
  const code = webViewLanguage.slice(0, 2).toLowerCase();
  return isLanguage(code) ? code : "en";
}

export function appearanceOf(record: Record<string, unknown>, webViewLanguage: string): Appearance {
  return {
    theme: pick(record["theme"], themes, "vault"),
    accent: pick(record["accent"], accents, "mint"),
    text: pick(record["text"], textSizes, "default"),
    reduceMotion: record["reduceMotion"] === true,
    lang: isLanguage(record["lang"]) ? record["lang"] : defaultLanguage(webViewLanguage),
  };
}
