import { afterEach, describe, expect, it, vi } from "vitest";
import {
  currentLanguage,
  formatDate,
  formatNumber,
  languageReady,
  localeTag,
  plural,
  setLanguage,
  t,
  textDirection,
  whenLanguageReady,
} from "./index";

const russianLoads = vi.hoisted(() => ({ count: 0 }));

vi.mock("./catalogues", async (importOriginal) => {
  const { catalogueLoader } = await importOriginal<typeof import("./catalogues")>();
  const loadCatalogue = catalogueLoader({
    "../../locales/ru.json": async () => {
      russianLoads.count += 1;
      return { "Page not found": "Страница не найдена", "day|days": "one={n} день|few={n} дня|many={n} дней|other={n} дня" };
    },
    "../../locales/fr.json": () => Promise.reject(new Error("chunk failed to load")),
    "../../locales/hi.json": async () => ["not", "a", "catalogue"],
  });
  return { catalogueLoader, loadCatalogue };
});

describe("current language", () => {
  afterEach(() => setLanguage("en"));

  it("starts in English outside a page and takes English for an unsupported code", async () => {
    expect(currentLanguage()).toBe("en");
    await setLanguage("de");
    expect([currentLanguage(), languageReady(), t("Page not found")]).toEqual(["en", true, "Page not found"]);
  });

  it("is ready only once the catalogue has loaded, then translates, counts and formats in it", async () => {
    void setLanguage("ru");
    expect([currentLanguage(), languageReady()]).toEqual(["ru", false]);
    await whenLanguageReady();
    expect(languageReady()).toBe(true);
    expect([t("Page not found"), t("Not in the catalogue")]).toEqual(["Страница не найдена", "Not in the catalogue"]);
    expect([1, 2, 5, 21].map((n) => plural(n, "day", "days"))).toEqual(["1 день", "2 дня", "5 дней", "21 день"]);
    expect(formatNumber(1234.5)).toMatch(/^1\s234,5$/);
    expect(formatDate(Date.UTC(2026, 0, 15, 12), { month: "long", timeZone: "UTC" })).toBe("январь");
    expect([localeTag(), textDirection()]).toEqual(["ru", "ltr"]);
  });

  it("loads a catalogue once per run", async () => {
    await setLanguage("ru");
    await setLanguage("en");
    await setLanguage("ru");
    expect(russianLoads.count).toBe(1);
    expect(t("Page not found")).toBe("Страница не найдена");
  });

  it.each(["fr", "hi"])("counts a catalogue that fails to load (%s) as empty, and is ready", async (code) => {
    await setLanguage(code);
    expect([currentLanguage(), languageReady(), t("Page not found"), plural(2, "day", "days")]).toEqual([code, true, "Page not found", "2 days"]);
  });

  it("gives each language its locale tag and direction", () => {
    expect([localeTag("zh"), textDirection("ar"), textDirection("hi")]).toEqual(["zh-CN", "rtl", "ltr"]);
  });
});
