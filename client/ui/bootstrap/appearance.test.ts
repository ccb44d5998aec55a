import { readFileSync } from "node:fs";
import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";

const source = readFileSync(new URL("./appearance.js", import.meta.url), "utf8");

interface Run {
  attributes: Record<string, string>;
  policy: ((value: string) => string) | null;
  /** Makes the system switch its colour scheme. */
  systemTurns: (light: boolean) => void;
  /** Where the page sent itself (location.replace), and whether it stopped its own loading first. */
  replacedBy: string | null;
  stoppedFirst: boolean;
}

interface Setting {
  language?: string;
  withTrustedTypes?: boolean;
  systemLight?: boolean;
  /** The page's address. */
  path?: string;
  hash?: string;
  /** The stored "nalvek.signed-in" value. */
  signedIn?: string | null;
}

function run(stored: string | null, setting: Setting = {}): Run {
  const { language = "en-US", withTrustedTypes = true, systemLight = false, path = "/chats/", hash = "", signedIn = null } = setting;
  const attributes: Record<string, string> = {};
  let policy: Run["policy"] = null;
  let stopped = false;
  const result = { replacedBy: null as string | null, stoppedFirst: false };
  const light = { matches: systemLight, listeners: [] as (() => void)[] };
  const window = {
    matchMedia: (query: string) => {
      expect(query).toBe("(prefers-color-scheme: light)");
      return {
        get matches() {
          return light.matches;
        },
        addEventListener: (_: "change", f: () => void) => light.listeners.push(f),
      };
    },
    trustedTypes: withTrustedTypes
      ? {
          createPolicy: (name: string, rules: { createScriptURL: (value: string) => string }) => {
            if (name === "default") policy = rules.createScriptURL;
          },
        }
      : undefined,
    stop: () => (stopped = true),
  };
  const stores: Record<string, string | null> = { "cv-appearance": stored, "nalvek.signed-in": signedIn };
  runInNewContext(source, {
    window,
    URL,
    location: {
      href: `app://nalvek.invalid${path}${hash}`,
      protocol: "app:",
      host: "nalvek.invalid",
      pathname: path,
      hash,
      replace: (to: string) => {
        result.replacedBy = to;
        result.stoppedFirst = stopped;
      },
    },
    navigator: { language },
    localStorage: { getItem: (key: string) => stores[key] ?? null },
    document: {
      documentElement: {
        setAttribute: (name: string, value: string) => (attributes[name] = value),
        getAttribute: (name: string) => attributes[name] ?? null,
      },
    },
  });
  const systemTurns = (turned: boolean) => {
    light.matches = turned;
    for (const listener of light.listeners) listener();
  };
  return { attributes, policy, systemTurns, ...result };
}

describe("appearance before the first paint", () => {
  it.each([
    [
      null,
      "en-US",
      { "data-theme": "vault", "data-scheme": "dark", "data-accent": "mint", "data-text": "default", "data-motion": "full", lang: "en", dir: "ltr" },
    ],
    [
      '{"theme":"neon","accent":"sky","text":"larger"}',
      "en",
      { "data-theme": "vault", "data-scheme": "dark", "data-accent": "sky", "data-text": "larger" },
    ],
    ['{"reduceMotion":"true"}', "en", { "data-motion": "full" }],
    ['{"reduceMotion":true,"theme":"daylight"}', "en", { "data-motion": "reduced", "data-theme": "daylight", "data-scheme": "light" }],
    ['{"theme":"auto"}', "en", { "data-theme": "auto", "data-scheme": "dark" }],
    [null, "de-DE", { lang: "en" }],
    [null, "FR-ca", { lang: "fr", dir: "ltr" }],
    ['{"lang":"ar"}', "en", { lang: "ar", dir: "rtl" }],
    ['{"lang":"xx"}', "ru-RU", { lang: "ru" }],
    ["not json", "en", { "data-theme": "vault", lang: "en" }],
  ])("stored %s with language %s", (stored, language, expected) => {
    expect(run(stored, { language }).attributes).toMatchObject(expected);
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

  it("lets the auto theme follow the system as it changes, and only the auto theme", () => {
    const auto = run('{"theme":"auto"}', { systemLight: true });
    expect(auto.attributes["data-scheme"]).toBe("light");
    auto.systemTurns(false);
    expect(auto.attributes["data-scheme"]).toBe("dark");
    auto.systemTurns(true);
    expect(auto.attributes["data-scheme"]).toBe("light");
    // A later save set the vault theme: the system no longer counts.
    auto.attributes["data-theme"] = "vault";
    auto.attributes["data-scheme"] = "dark";
    auto.systemTurns(true);
    expect(auto.attributes["data-scheme"]).toBe("dark");

    const vault = run('{"theme":"vault"}');
    vault.systemTurns(true);
    expect(vault.attributes["data-scheme"]).toBe("dark");
  });

  it("still applies the appearance where there are no Trusted Types", () => {
    expect(run('{"theme":"daylight"}', { withTrustedTypes: false }).attributes["data-theme"]).toBe("daylight");
  });

  // The host opens the sign-in page; a device signed in leaves it before anything of it loads.
  it.each([
    ["/", "", "1", "/chats/"],
    ["/index.html", "", "1", "/chats/"],
    ["/", "#with=alice_1", "1", "/chats/#with=alice_1"],
    ["/index.html", "#chat=official", "1", "/chats/#chat=official"],
    ["/", "", null, null],
    ["/", "", "0", null],
    ["/", "#with=alice_1", "true", null],
    ["/chats/", "", "1", null],
    ["/qr/", "", "1", null],
    ["/404.html", "", "1", null],
  ])("the page %s%s with the signed-in flag %s goes to %s", (path, hash, signedIn, expected) => {
    const page = run(null, { path, hash, signedIn });
    expect(page.replacedBy).toBe(expected);
    if (expected !== null) expect(page.stoppedFirst).toBe(true);
  });
});
