import type { LanguageCode } from "./languages";
import type { Catalogue } from "./translate";

/** Module loaders by path ("../../locales/fr.json"), as `import.meta.glob` gives them. */
export type CatalogueFiles = Readonly<Record<string, () => Promise<unknown>>>;

/** Loads each language's catalogue once per run; English has none, a failed load gives an empty one. */
export function catalogueLoader(files: CatalogueFiles): (code: LanguageCode) => Promise<Catalogue> {
  const loads = new Map<LanguageCode, Promise<Catalogue>>();
  return (code) => {
    let load = loads.get(code);
    if (!load) {
      const file = files[`../../locales/${code}.json`];
      load = file ? file().then(asCatalogue, () => ({})) : Promise.resolve({});
      loads.set(code, load);
    }
    return load;
  };
}

// One script chunk per catalogue, fetched only for the language in use. (A module import, not a
// fetch: the host's web engine cannot fetch the app's own scheme.)
export const loadCatalogue = catalogueLoader(import.meta.glob<unknown>("../../locales/*.json", { import: "default" }));

function asCatalogue(data: unknown): Catalogue {
  return typeof data === "object" && data !== null && !Array.isArray(data) ? (data as Catalogue) : {};
}
