import { describe, expect, it } from "vitest";
import { type Catalogue, arabicForm, fill, pluralize, translate } from "./translate";

describe("placeholders", () => {
  it.each([
    ["Try again in {n} s.", { n: 5 }, "Try again in 5 s."],
    ["Try again in {n} s.", undefined, "Try again in {n} s."],
    ["{name} joined {name}’s chat", { name: "Ana" }, "Ana joined Ana’s chat"],
    ["{n} of {total}", { n: 0 }, "0 of {total}"],
    ["Sent by {name}", { other: "x" }, "Sent by {name}"],
    ["Hi {toString}", {}, "Hi {toString}"],
  ])("%s with %j", (text, values, expected) => {
    expect(fill(text, values)).toBe(expected);
  });

  it("translates before filling, and keeps the English text for a missing or empty entry", () => {
    const catalogue: Catalogue = { "Hello {name}": "Bonjour {name}", Empty: "" };
    expect(translate(catalogue, "Hello {name}", { name: "Léa" })).toBe("Bonjour Léa");
    expect(translate(catalogue, "Not there {n}", { n: 1 })).toBe("Not there 1");
    expect(translate(catalogue, "Empty")).toBe("Empty");
  });
});

describe("plural forms", () => {
  it.each([
    [0, 0],
    [1, 1],
    [2, 2],
    [3, 3],
    [10, 3],
    [11, 4],
    [12, 4],
    [99, 4],
    [100, 5],
    [101, 5],
    [102, 5],
    [103, 3],
    [111, 4],
    [1000, 5],
  ])("Arabic %i takes form %i", (n, form) => {
    expect(arabicForm(n)).toBe(form);
  });

  const arabic: Catalogue = { "day|days": "f0|f1|f2 {n}|f3 {n}|f4 {n}|f5 {n}" };
  it.each([
    [12, "f4 12"],
    [103, "f3 103"],
    [100, "f5 100"],
    [0, "f0"],
    [1, "f1"],
    [2, "f2 2"],
  ])("Arabic days for %i", (n, expected) => {
    expect(pluralize(arabic, "ar", n, "day", "days")).toBe(expected);
  });

  const russian: Catalogue = { "day|days": "one={n} день|few={n} дня|many={n} дней|other={n} дня" };
  it.each([
    [1, "1 день"],
    [2, "2 дня"],
    [5, "5 дней"],
    [21, "21 день"],
    [12, "12 дней"],
    [1.5, "1.5 дня"],
  ])("Russian days for %s", (n, expected) => {
    expect(pluralize(russian, "ru", n, "day", "days")).toBe(expected);
  });

  it("uses the only form Chinese has for every count", () => {
    const chinese: Catalogue = { "day|days": "other={n} 天" };
    expect([0, 1, 2, 100].map((n) => pluralize(chinese, "zh-CN", n, "day", "days"))).toEqual(["0 天", "1 天", "2 天", "100 天"]);
  });

  it("falls back to other when the count's category is missing", () => {
    const french: Catalogue = { "file|files": "one={n} fichier|other={n} fichiers" };
    expect(pluralize(french, "fr", 1_000_000, "file", "files")).toBe("1000000 fichiers");
  });

  it.each([
    ["English", {}, "en"],
    ["Arabic with five forms", { "day|days": "a|b|c|d|e" }, "ar"],
    ["no category that applies", { "day|days": "many={n} de jours" }, "fr"],
    ["pairs without an equals sign", { "day|days": "jours" }, "fr"],
  ])("counts as 'n singular/plural' for %s", (_, catalogue: Catalogue, tag) => {
    expect([1, 0, 2].map((n) => pluralize(catalogue, tag, n, "day", "days"))).toEqual(["1 day", "0 days", "2 days"]);
  });

  it("translates singular and plural on their own when the plural key is missing", () => {
    const catalogue: Catalogue = { day: "jour", days: "jours" };
    expect(pluralize(catalogue, "fr", 1, "day", "days")).toBe("1 jour");
    expect(pluralize(catalogue, "fr", 3, "day", "days")).toBe("3 jours");
  });
});
