// The supported languages, in the order of the language picker.

export type LanguageCode = "en" | "fr" | "nl" | "ru" | "zh" | "hi" | "ar";

export interface Language {
  readonly code: LanguageCode;
  /** The language's own name, as the picker shows it. */
  readonly label: string;
  /** The tag for plural rules, dates and numbers. */
  readonly tag: string;
  readonly dir: "ltr" | "rtl";
}

export const languages: readonly Language[] = Object.freeze([
  { code: "en", label: "English", tag: "en", dir: "ltr" },
  { code: "fr", label: "Français", tag: "fr", dir: "ltr" },
  { code: "nl", label: "Nederlands", tag: "nl", dir: "ltr" },
  { code: "ru", label: "Русский", tag: "ru", dir: "ltr" },
  { code: "zh", label: "中文（简体）", tag: "zh-CN", dir: "ltr" },
  { code: "hi", label: "हिन्दी", tag: "hi", dir: "ltr" },
  { code: "ar", label: "العربية", tag: "ar", dir: "rtl" },
] as const);

export function isLanguage(code: unknown): code is LanguageCode {
  return languages.some((language) => language.code === code);
}

export function languageOf(code: LanguageCode): Language {
  return languages.find((language) => language.code === code) ?? languages[0]!;
}
