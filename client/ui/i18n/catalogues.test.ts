import { readFileSync } from "node:fs";
import { expect, it } from "vitest";
import { loadCatalogue } from "./catalogues";
import { languages } from "./languages";

it("loads each language's own file from locales/, and none for English", async () => {
  for (const { code } of languages) {
    const file = new URL(`../../locales/${code}.json`, import.meta.url);
    const expected: unknown = code === "en" ? {} : JSON.parse(readFileSync(file, "utf8"));
    expect(await loadCatalogue(code)).toEqual(expected);
  }
});
