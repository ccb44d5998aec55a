// The localisation engine: English texts are the keys; other languages load their catalogue once.
// Pages render nothing until `whenLanguageReady()` resolves, so every text is produced translated.

import { loadCatalogue } from "./catalogues";
import { dateTimeFormat, numberFormat } from "./format";
import { type LanguageCode, isLanguage, languageOf } from "./languages";
import { type Catalogue, type Values, pluralize, translate } from "./translate";

export { type Language, type LanguageCode, isLanguage, languages } from "./languages";
export type { Values } from "./translate";

let current: LanguageCode = "en";
let catalogue: Catalogue = {};
let ready = true;
let loading = Promise.resolve();
void setLanguage(documentLanguage());

function documentLanguage(): string {
  return typeof document === "undefined" ? "en" : document.documentElement.lang;
}

/** The current language's text for `text`, placeholders named in `values` filled in. */
export function t(text: string, values?: Values): string {
  return translate(catalogue, text, values);
}

/** "n singular/plural" in the current language's plural forms. */
export function plural(n: number, singular: string, pluralText: string): string {
  return pluralize(catalogue, localeTag(), n, singular, pluralText);
}

/** Makes `code` the current language ("en" when it is not supported) and loads its catalogue. */
export function setLanguage(code: string): Promise<void> {
  const chosen: LanguageCode = isLanguage(code) ? code : "en";
  current = chosen;
  catalogue = {};
  ready = chosen === "en";
  loading = loadCatalogue(chosen).then((loaded) => {
    if (current !== chosen) return;
    catalogue = loaded;
    ready = true;
  });
  return loading;
}

export function currentLanguage(): LanguageCode {
  return current;
}

/** True for English, or once the current language's catalogue has loaded (or failed to). */
export function languageReady(): boolean {
  return ready;
}

/** Resolves once the current language is ready; it never rejects. */
export function whenLanguageReady(): Promise<void> {
  return loading;
}

export function localeTag(code: LanguageCode = current): string {
  return languageOf(code).tag;
}

export function textDirection(code: LanguageCode = current): "ltr" | "rtl" {
  return languageOf(code).dir;
}

export function formatNumber(n: number, options: Intl.NumberFormatOptions = {}): string {
  return numberFormat(localeTag(), options).format(n);
}

/** A date (milliseconds since the epoch, or a Date), medium length unless told otherwise. */
export function formatDate(time: number | Date, options: Intl.DateTimeFormatOptions = { dateStyle: "medium" }): string {
  return dateTimeFormat(localeTag(), options).format(time);
}

/** A time of day, hours and minutes unless told otherwise. */
export function formatTime(time: number | Date, options: Intl.DateTimeFormatOptions = { timeStyle: "short" }): string {
  return dateTimeFormat(localeTag(), options).format(time);
}
