// The localisation engine: English texts are the keys; other languages load their catalogue once.
// (Interface fixed for every screen; the localisation work fills in the bodies.)

export type Values = Record<string, string | number>;

/** The current language's text for `text`, placeholders named in `values` filled in. */
export function t(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

/** "n singular/plural" in the current language's plural forms. */
export function plural(n: number, singular: string, pluralText: string): string {
  return `${n} ${n === 1 ? t(singular) : t(pluralText)}`;
}
