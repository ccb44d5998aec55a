// The client's own texts against its catalogues in locales/ (English is the keys and has none).

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { languages } from "../../ui/i18n/languages";
import { checkCatalogue } from "./check";
import { extractTexts, readSources } from "./extract";

export interface TextsReport {
  readonly keys: number;
  readonly problems: string[];
}

export function checkClientTexts(client: string): TextsReport {
  const extracted = extractTexts(readSources(client));
  const problems = [...extracted.errors];
  const folder = join(client, "locales");
  const files = new Set(readdirSync(folder).filter((name) => name.endsWith(".json")));
  for (const language of languages) {
    if (language.code === "en") continue;
    const name = `${language.code}.json`;
    if (!files.delete(name)) {
      problems.push(`${name}: no catalogue in locales/`);
      continue;
    }
    let catalogue: unknown;
    try {
      catalogue = JSON.parse(readFileSync(join(folder, name), "utf8"));
    } catch (error) {
      problems.push(`${name}: not valid JSON (${(error as Error).message})`);
      continue;
    }
    problems.push(...checkCatalogue(language, extracted, catalogue));
  }
  for (const name of files) problems.push(`${name}: a catalogue for no supported language`);
  return { keys: extracted.keys.size, problems };
}
