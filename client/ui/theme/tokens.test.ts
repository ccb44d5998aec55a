import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

// Reads the real token file and resolves it the way the cascade does for one document element.

type Rgba = [number, number, number, number];
interface Rule {
  attributes: Record<string, string>;
  properties: Record<string, string>;
}

const css = readFileSync(new URL("./tokens.css", import.meta.url), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");

const rules: Rule[] = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].flatMap(([, selectors, body]) => {
  const properties = Object.fromEntries(
    [...body!.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map(([, name, value]) => [name!, value!.trim()]),
  );
  return selectors!.split(",").map((selector) => {
    expect(selector.trim()).toMatch(/^:root(\[data-[a-z]+="[a-z]+"\])*$/);
    const attributes = Object.fromEntries([...selector.matchAll(/\[(data-[a-z]+)="([a-z]+)"\]/g)].map(([, a, v]) => [a!, v!]));
    return { attributes, properties };
  });
});

/** The custom properties in force for the given document-element attributes. */
function tokensFor(attributes: Record<string, string>): Record<string, string> {
  const matching = rules.filter((rule) => Object.entries(rule.attributes).every(([name, value]) => attributes[name] === value));
  // Later rules of equal specificity win, as in the cascade; the sort is stable.
  matching.sort((a, b) => Object.keys(a.attributes).length - Object.keys(b.attributes).length);
  return Object.assign({}, ...matching.map((rule) => rule.properties));
}

function colour(tokens: Record<string, string>, name: string): Rgba {
  let value = tokens[name];
  for (let hops = 0; value?.startsWith("var("); hops++) value = tokens[value.slice(4, -1).trim()];
  if (!value) throw new Error(`${name} is not defined`);
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(value);
  if (hex) return [parseInt(hex[1]!, 16), parseInt(hex[2]!, 16), parseInt(hex[3]!, 16), 1];
  const rgb = /^rgb\((\d+) (\d+) (\d+)(?: \/ ([\d.]+))?\)$/.exec(value);
  if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), rgb[4] === undefined ? 1 : Number(rgb[4])];
  throw new Error(`${name}: cannot read the colour ${value}`);
}

/** Paints the layers (bottom first) and gives the resulting opaque colour. */
function paint(layers: Rgba[]): Rgba {
  return layers.reduce<Rgba>((below, [r, g, b, a]) => [
    r * a + below[0] * (1 - a),
    g * a + below[1] * (1 - a),
    b * a + below[2] * (1 - a),
    1,
  ], [0, 0, 0, 1]);
}

function luminance([r, g, b]: Rgba): number {
  const linear = (c: number) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

function contrast(a: Rgba, b: Rgba): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

// Each text colour with the stacks of surfaces (bottom first) it is drawn on.
const surfaces = [["--bg"], ["--surface"], ["--surface-raised"], ["--surface-hover"], ["--surface-active"], ["--surface", "--accent-soft"], ["--bg", "--accent-soft"]];
const texts: [string, string[][]][] = [
  ["--text", [...surfaces, ["--bubble-in"], ["--bubble-out"]]],
  ["--text-muted", [...surfaces, ["--bubble-in"], ["--bubble-out"]]],
  ["--accent-text", surfaces],
  ["--danger-text", [["--bg"], ["--surface"], ["--surface-raised"], ["--surface-hover"], ["--surface-active"]]],
  ["--on-accent", [["--accent"], ["--accent-hover"]]],
  ["--on-danger", [["--danger"], ["--danger-hover"]]],
  ["--on-avatar", [1, 2, 3, 4, 5, 6].map((n) => [`--avatar-${n}`])],
];

// Control edges (field borders, the switch track) need 3:1 against what surrounds them.
const edges: [string, string[][]][] = [["--border-strong", [["--bg"], ["--surface"], ["--surface-raised"]]]];

const schemes = ["dark", "light"];
const accents = ["mint", "sky", "violet", "coral", "amber"];
const combinations = schemes.flatMap((scheme) => accents.map((accent) => [scheme, accent] as const));

/** Every foreground/background pair of one scheme and accent with its contrast ratio. */
function ratios(scheme: string, accent: string, pairs: [string, string[][]][]): { pair: string; ratio: number }[] {
  const tokens = tokensFor({ "data-scheme": scheme, "data-accent": accent });
  return pairs.flatMap(([text, stacks]) =>
    stacks.map((stack) => {
      const background = paint(stack.map((name) => colour(tokens, name)));
      return { pair: `${text} on ${stack.join(" + ")}`, ratio: contrast(paint([background, colour(tokens, text)]), background) };
    }),
  );
}

describe("colour tokens", () => {
  it.each(combinations)("keep every text at 4.5:1 or more in the %s scheme with the %s accent", (scheme, accent) => {
    const low = ratios(scheme, accent, texts).filter(({ ratio }) => ratio < 4.5);
    expect(low.map(({ pair, ratio }) => `${pair}: ${ratio.toFixed(2)}`)).toEqual([]);
  });

  it.each(schemes)("keep control edges at 3:1 or more in the %s scheme", (scheme) => {
    const low = ratios(scheme, "mint", edges).filter(({ ratio }) => ratio < 3);
    expect(low.map(({ pair, ratio }) => `${pair}: ${ratio.toFixed(2)}`)).toEqual([]);
  });

  it("give each scheme and accent its own colours rather than falling back to the dark mint ones", () => {
    const accentFills = combinations.map(([scheme, accent]) => tokensFor({ "data-scheme": scheme, "data-accent": accent })["--accent"]);
    expect(new Set(accentFills).size).toBe(combinations.length);
    expect(tokensFor({ "data-scheme": "light" })["--bg"]).not.toBe(tokensFor({})["--bg"]);
  });

  it("read the contrast of known pairs right", () => {
    expect(contrast([0, 0, 0, 1], [255, 255, 255, 1])).toBeCloseTo(21, 5);
    expect(contrast([118, 118, 118, 1], [255, 255, 255, 1])).toBeCloseTo(4.54, 2);
  });
});
