// Compares one catalogue with the keys the source uses: every key present, no key left over,
// placeholders kept, and plural keys in the forms the language's plural rules select.

import type { Extracted } from "./extract";

export interface CatalogueLanguage {
  readonly code: string;
  /** The locale tag whose plural rules the catalogue's plural keys follow. */
  readonly tag: string;
}

export function checkCatalogue(language: CatalogueLanguage, extracted: Extracted, catalogue: unknown): string[] {
  const name = `${language.code}.json`;
  if (typeof catalogue !== "object" || catalogue === null || Array.isArray(catalogue)) {
    return [`${name}: not an object of English text → translation`];
  }
  const entries = catalogue as Record<string, unknown>;
  const problems: string[] = [];
  for (const [key, places] of extracted.keys) {
    if (!Object.prototype.hasOwnProperty.call(entries, key)) {
      problems.push(`${name}: missing ${JSON.stringify(key)} (${places[0]})`);
    }
  }
  for (const [key, value] of Object.entries(entries)) {
    if (!extracted.keys.has(key)) problems.push(`${name}: unused ${JSON.stringify(key)}`);
    else if (typeof value !== "string" || value.trim() === "") problems.push(`${name}: empty ${JSON.stringify(key)}`);
    else {
      const problem = extracted.plurals.has(key) ? pluralProblem(language, value) : placeholderProblem(key, value);
      if (problem) problems.push(`${name}: ${JSON.stringify(key)} ${problem}`);
    }
  }
  return problems;
}

export function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]!))].sort();
}

function placeholderProblem(key: string, value: string): string | undefined {
  const wanted = placeholders(key).join(" ");
  const given = placeholders(value).join(" ");
  return wanted === given ? undefined : `changes the placeholders: {${wanted}} became {${given}}`;
}

function pluralProblem(language: CatalogueLanguage, value: string): string | undefined {
  const forms = value.split("|");
  let texts: string[];
  if (language.tag === "ar") {
    if (forms.length !== 6) return `needs six forms separated by "|", has ${forms.length}`;
    texts = forms;
  } else {
    const categories = forms.map((form) => form.slice(0, Math.max(form.indexOf("="), 0)));
    const wanted = new Intl.PluralRules(language.tag).resolvedOptions().pluralCategories;
    if (categories.length !== wanted.length || !wanted.every((category) => categories.includes(category))) {
      return `needs "category=text" for ${[...wanted].sort().join(", ")}; has ${forms.map((form) => JSON.stringify(form)).join(", ")}`;
    }
    texts = forms.map((form) => form.slice(form.indexOf("=") + 1));
  }
  if (texts.some((text) => text.trim() === "")) return "has an empty form";
  const foreign = texts.flatMap(placeholders).filter((name) => name !== "n");
  return foreign.length ? `uses placeholders other than {n}: ${foreign.join(", ")}` : undefined;
}
