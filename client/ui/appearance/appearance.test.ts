import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Appearance } from "./index";
import { appearanceOf, storedRecord } from "./record";

const defaults: Appearance = { theme: "vault", accent: "mint", text: "default", reduceMotion: false, lang: "en" };

describe("reading the appearance record", () => {
  it.each<[string | null, string, Partial<Appearance>]>([
    [null, "en-US", {}],
    ['{"theme":"neon"}', "en", {}],
    ['{"theme":"daylight","accent":"coral","text":"larger","reduceMotion":true}', "en", { theme: "daylight", accent: "coral", text: "larger", reduceMotion: true }],
    ['{"theme":"auto","accent":"Sky","text":"huge"}', "en", { theme: "auto" }],
    ['{"reduceMotion":"true"}', "en", {}],
    ['{"reduceMotion":1}', "en", {}],
    [null, "de-DE", {}],
    [null, "fr-CA", { lang: "fr" }],
    [null, "ZH", { lang: "zh" }],
    [null, "", {}],
    ['{"lang":"ar"}', "fr", { lang: "ar" }],
    ['{"lang":"de"}', "ru-RU", { lang: "ru" }],
    ["not json", "hi-IN", { lang: "hi" }],
    ["[1,2]", "en", {}],
    ["null", "en", {}],
    ['"daylight"', "en", {}],
  ])("stored %s with the web view in %s", (json, language, expected) => {
    expect(appearanceOf(storedRecord(json), language)).toEqual({ ...defaults, ...expected });
  });
});

describe("saving the appearance", () => {
  let stored: Map<string, string>;
  let refuses: boolean;
  let attributes: Record<string, string>;
  const reload = vi.fn();
  // A fresh module per test, as a fresh page has.
  let onAppearanceChange: typeof import("./index").onAppearanceChange;
  let readAppearance: typeof import("./index").readAppearance;
  let saveAppearance: typeof import("./index").saveAppearance;

  beforeEach(async () => {
    vi.resetModules();
    ({ onAppearanceChange, readAppearance, saveAppearance } = await import("./index"));
    stored = new Map();
    refuses = false;
    attributes = {};
    reload.mockReset();
    vi.stubGlobal("localStorage", {
      getItem: (key: string) => stored.get(key) ?? null,
      setItem: (key: string, value: string) => {
        if (refuses) throw new DOMException("full", "QuotaExceededError");
        stored.set(key, value);
      },
    });
    vi.stubGlobal("navigator", { language: "en-GB" });
    vi.stubGlobal("location", { reload });
    vi.stubGlobal("matchMedia", () => ({ matches: false }));
    vi.stubGlobal("document", { documentElement: { setAttribute: (name: string, value: string) => (attributes[name] = value) } });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("merges the change into the stored record and applies it at once, without a reload", () => {
    stored.set("cv-appearance", '{"accent":"violet","extra":7}');
    const heard: Appearance[] = [];
    const stop = onAppearanceChange((appearance) => heard.push(appearance));
    saveAppearance({ theme: "daylight", text: "large" });
    stop();
    saveAppearance({ text: "small" });

    expect(JSON.parse(stored.get("cv-appearance")!)).toEqual({ accent: "violet", extra: 7, theme: "daylight", text: "small" });
    expect(attributes).toEqual({
      "data-theme": "daylight",
      "data-scheme": "light",
      "data-accent": "violet",
      "data-text": "small",
      "data-motion": "full",
      lang: "en",
      dir: "ltr",
    });
    expect(heard).toEqual([{ ...defaults, theme: "daylight", accent: "violet", text: "large" }]);
    expect(reload).not.toHaveBeenCalled();
  });

  it("reloads on a language change, and sets the direction first", () => {
    saveAppearance({ lang: "ar" });
    expect(attributes).toMatchObject({ lang: "ar", dir: "rtl" });
    expect(reload).toHaveBeenCalledTimes(1);
    saveAppearance({ lang: "ar", reduceMotion: true });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(attributes["data-motion"]).toBe("reduced");
  });

  it("keeps a choice the storage refused for the rest of the page", () => {
    refuses = true;
    const heard: Appearance[] = [];
    onAppearanceChange((appearance) => heard.push(appearance));
    expect(() => saveAppearance({ accent: "amber" })).not.toThrow();
    expect(attributes["data-accent"]).toBe("amber");
    expect(heard).toHaveLength(1);
    expect(readAppearance().accent).toBe("amber");
    expect(stored.size).toBe(0);
  });

  it("counts unreadable storage as an empty record", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new DOMException("denied", "SecurityError");
      },
    });
    expect(readAppearance()).toEqual(defaults);
  });
});
