// Pure lookups over one catalogue: placeholders and plural forms.

/** English text → translation; a plural key ("day|days") maps to its forms. */
export type Catalogue = Readonly<Record<string, string>>;

export type Values = Record<string, string | number>;

/** Replaces each `{word}` that names one of `values`; other placeholders stay as written. */
export function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole));
}

export function translate(catalogue: Catalogue, text: string, values?: Values): string {
  return fill(lookup(catalogue, text) ?? text, values);
}

/** The Arabic form index (of six) for a count. */
export function arabicForm(n: number): number {
  if (n === 0 || n === 1 || n === 2) return n;
  const rest = n % 100;
  if (rest >= 3 && rest <= 10) return 3;
  if (rest >= 11 && rest <= 99) return 4;
  return 5;
}

/**
 * The count in the language's plural form. `tag` is the locale tag; Arabic values are six forms
 * separated by "|", other values "category=text" pairs. Without a usable entry the result is
 * "n singular" or "n plural", each translated on its own.
 */
export function pluralize(catalogue: Catalogue, tag: string, n: number, singular: string, plural: string): string {
  const value = lookup(catalogue, `${singular}|${plural}`);
  const form = value === undefined ? undefined : tag === "ar" ? arabicText(value, n) : categoryText(value, tag, n);
  if (form !== undefined) return fill(form, { n });
  return `${n} ${translate(catalogue, n === 1 ? singular : plural)}`;
}

function lookup(catalogue: Catalogue, key: string): string | undefined {
  const value = Object.prototype.hasOwnProperty.call(catalogue, key) ? catalogue[key] : undefined;
  return typeof value === "string" && value !== "" ? value : undefined;
}

function arabicText(value: string, n: number): string | undefined {
  const forms = value.split("|");
  return forms.length === 6 ? forms[arabicForm(n)] : undefined;
}

function categoryText(value: string, tag: string, n: number): string | undefined {
  const texts = new Map<string, string>();
  for (const pair of value.split("|")) {
    const cut = pair.indexOf("=");
    if (cut > 0) texts.set(pair.slice(0, cut), pair.slice(cut + 1));
  }
  return texts.get(new Intl.PluralRules(tag).select(n)) ?? texts.get("other");
}
