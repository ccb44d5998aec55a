import { readFileSync } from "node:fs";
import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";

const source = readFileSync(new URL("./appearance.js", import.meta.url), "utf8");

interface Run {
  attributes: Record<string, string>;
  policy: ((value: string) => string) | null;
}

function run(stored: string | null, language = "en-US", withTrustedTypes = true): Run {
  const attributes: Record<string, string> = {};
  let policy: Run["policy"] = null;
  const window = {
    trustedTypes: withTrustedTypes
      ? {
          createPolicy: (name: string, rules: { createScriptURL: (value: string) => string }) => {
            if (name === "default") policy = rules.createScriptURL;
          },
        }
      : undefined,
  };
  runInNewContext(source, {
    window,
    URL,
    location: { href: "app://nalvek.invalid/chats/", protocol: "app:", host: "nalvek.invalid" },
    navigator: { language },
    localStorage: { getItem: (key: string) => (key === "cv-appearance" ? stored : null) },
    document: { documentElement: { setAttribute: (name: string, value: string) => (attributes[name] = value) } },
  });
  return { attributes, policy };
}

describe("appearance before the first paint", () => {
  it.each([
    [null, "en-US", { "data-theme": "vault", "data-accent": "mint", "data-text": "default", "data-motion": "full", lang: "en", dir: "ltr" }],
    ['{"theme":"neon","accent":"sky","text":"larger"}', "en", { "data-theme": "vault", "data-accent": "sky", "data-text": "larger" }],
    ['{"reduceMotion":"true"}', "en", { "data-motion": "full" }],
    ['{"reduceMotion":true,"theme":"daylight"}', "en", { "data-motion": "reduced", "data-theme": "daylight" }],
    [null, "de-DE", { lang: "en" }],
    [null, "FR-ca", { lang: "fr", dir: "ltr" }],
    ['{"lang":"ar"}', "en", { lang: "ar", dir: "rtl" }],
    ['{"lang":"xx"}', "ru-RU", { lang: "ru" }],
    ["not json", "en", { "data-theme": "vault", lang: "en" }],
  ])("stored %s with language %s", (stored, language, expected) => {
    expect(run(stored, language).attributes).toMatchObject(expected);
  });

  it.each([
    ["/assets/chats-Ab_1.js", "app://nalvek.invalid/assets/chats-Ab_1.js"],
    ["app://nalvek.invalid/assets/sub/x~y.js", "app://nalvek.invalid/assets/sub/x~y.js"],
    ["/assets/x.js?v=1", null],
    ["/other/x.js", null],
    ["https://evil.example/assets/x.js", null],
    ["/assets/a..b.js", null],
    ["/assets/.js", null],
    ["//nalvek.invalid.evil/assets/x.js", null],
    ["/assets/x.mjs", null],
  ])("the script policy answers %s with %s", (value, allowed) => {
    const { policy } = run(null);
    if (allowed === null) expect(() => policy!(value)).toThrow("script refused");
    else expect(policy!(value)).toBe(allowed);
  });

  it("still applies the appearance where there are no Trusted Types", () => {
    expect(run('{"theme":"daylight"}', "en", false).attributes["data-theme"]).toBe("daylight");
  });
});
