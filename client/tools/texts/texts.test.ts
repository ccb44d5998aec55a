import { describe, expect, it } from "vitest";
import { checkCatalogue } from "./check";
import { type Source, extractTexts } from "./extract";

const screen: Source = {
  path: "ui/pages/sample.tsx",
  text: `
import { t, plural as count } from "../i18n";
import { msg } from "../../platform/text";
const failed = msg("Could not send.");
export const View = (p: { n: number; busy: boolean; error?: string; name: string }) => (
  <p title={t("Hello {name}", { name: p.name })}>
    {t(p.busy ? "Sending…" : \`Send\`)} {t(p.error ?? "Something went wrong.")} {t(failed)}
    {count(p.n, "day", "days")}
  </p>
);`,
};

describe("extracting texts", () => {
  it("finds literals passed to t, plural (as singular|plural) and msg, with where they are used", () => {
    const found = extractTexts([screen]);
    expect(found.errors).toEqual([]);
    expect(Object.fromEntries(found.keys)).toEqual({
      "Could not send.": ["ui/pages/sample.tsx:4"],
      "Hello {name}": ["ui/pages/sample.tsx:6"],
      "Sending…": ["ui/pages/sample.tsx:7"],
      Send: ["ui/pages/sample.tsx:7"],
      "Something went wrong.": ["ui/pages/sample.tsx:7"],
      "day|days": ["ui/pages/sample.tsx:8"],
    });
    expect([...found.plurals]).toEqual(["day|days"]);
  });

  it("takes only the markers imported from the localisation modules", () => {
    const found = extractTexts([
      { path: "ui/x.ts", text: `const t = (s: string) => s; t("Not a key");` },
      { path: "platform/api/y.ts", text: `import { msg } from "../text"; msg("Try again in {n} min.");` },
      { path: "messaging/z.ts", text: `import { msg } from "./text"; msg("Elsewhere");` },
    ]);
    expect([...found.keys.keys()]).toEqual(["Try again in {n} min."]);
  });

  it("reports visible markup text and visible attributes not passed to t", () => {
    const page = `import { t } from "../i18n";
export const Page = () => (
  <main aria-label="Sign in" class="screen wide" dir="auto">
    <h1>{t("Welcome")}</h1>
    <p>
      Opening…
    </p>
    <Field label="Name" hint={t("Your name")} type="text" /> · {"7"}
  </main>
);`;
    const found = extractTexts([{ path: "ui/pages/page.tsx", text: page }]);
    expect(found.errors).toEqual([
      'ui/pages/page.tsx:3: visible text not passed to t(): "Sign in"',
      'ui/pages/page.tsx:6: visible text not passed to t(): "Opening…"',
      'ui/pages/page.tsx:8: visible text not passed to t(): "Name"',
    ]);
  });

  it.each([
    ["a template literal", "t(`Hello ${name}`)", "t() takes a string literal, not a template literal"],
    ["a concatenation", 't("Hello " + name)', "t() takes a string literal, not a concatenation"],
    ["a concatenation in a choice", 't(ok ? "Fine" : "Bad: " + name)', "t() takes a string literal, not a concatenation"],
    ["a computed msg", "msg(name)", "msg() takes a string literal, not an expression (name)"],
    ["a computed plural", 'count(2, name, "days")', "plural() takes the singular and the plural as string literals"],
    ["a bar in a plural", 'count(2, "a|b", "c")', 'a plural text cannot contain "|"'],
  ])("reports %s", (_, call, problem) => {
    const source = `import { t, plural as count } from "../i18n";\nimport { msg } from "../../platform/text";\n${call};`;
    const found = extractTexts([{ path: "ui/pages/bad.ts", text: source }]);
    expect(found.errors).toHaveLength(1);
    expect(found.errors[0]).toContain(`ui/pages/bad.ts:3: ${problem}`);
  });
});

describe("checking a catalogue", () => {
  const used = extractTexts([
    {
      path: "ui/a.ts",
      text: `import { t, plural } from "./i18n"; t("Hello {name}"); t("Bye"); plural(1, "day", "days");`,
    },
  ]);
  const complete = { "Hello {name}": "Bonjour {name}", Bye: "Au revoir", "day|days": "one={n} jour|many={n} de jours|other={n} jours" };
  const french = { code: "fr", tag: "fr" };

  it("accepts a complete catalogue", () => {
    expect(checkCatalogue(french, used, complete)).toEqual([]);
  });

  it.each([
    ["a missing key", { ...complete, Bye: undefined }, 'fr.json: missing "Bye" (ui/a.ts:1)'],
    ["an unused key", { ...complete, Gone: "Parti" }, 'fr.json: unused "Gone"'],
    ["an empty text", { ...complete, Bye: " " }, 'fr.json: empty "Bye"'],
    ["a renamed placeholder", { ...complete, "Hello {name}": "Bonjour {nom}" }, "changes the placeholders: {name} became {nom}"],
    ["a dropped placeholder", { ...complete, "Hello {name}": "Bonjour" }, "changes the placeholders: {name} became {}"],
    ["a missing category", { ...complete, "day|days": "one={n} jour|other={n} jours" }, 'needs "category=text" for many, one, other'],
    ["a foreign category", { ...complete, "day|days": "one={n} jour|few={n} jours|other={n} jours" }, 'needs "category=text"'],
    ["a plural placeholder other than n", { ...complete, "day|days": "one={n} jour|many={count} de jours|other={n} jours" }, "other than {n}: count"],
  ])("reports %s", (_, catalogue, problem) => {
    const entries = Object.fromEntries(Object.entries(catalogue).filter(([, value]) => value !== undefined));
    const problems = checkCatalogue(french, used, entries);
    expect(problems).toHaveLength(1);
    expect(problems[0]).toContain(problem);
  });

  it.each([
    ["Russian", { code: "ru", tag: "ru" }, "one=|few=|many=|other=", "has an empty form"],
    ["Russian", { code: "ru", tag: "ru" }, "one={n} день|other={n} дня", 'needs "category=text" for few, many, one, other'],
    ["Chinese", { code: "zh", tag: "zh-CN" }, "one={n} 天|other={n} 天", 'needs "category=text" for other'],
    ["Arabic", { code: "ar", tag: "ar" }, "zero=لا أيام|other={n} يوم", 'needs six forms separated by "|", has 2'],
  ])("holds %s plural keys to the language's forms", (_, language, value, problem) => {
    const problems = checkCatalogue(language, used, { ...complete, "day|days": value });
    expect(problems.filter((line) => line.includes("day|days"))).toEqual([expect.stringContaining(problem)]);
  });

  it("accepts six Arabic forms and Chinese with other only", () => {
    const arabic = checkCatalogue({ code: "ar", tag: "ar" }, used, { ...complete, "day|days": "لا أيام|يوم واحد|يومان|{n} أيام|{n} يومًا|{n} يوم" });
    const chinese = checkCatalogue({ code: "zh", tag: "zh-CN" }, used, { ...complete, "day|days": "other={n} 天" });
    expect([arabic, chinese]).toEqual([[], []]);
  });
});
