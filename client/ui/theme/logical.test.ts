import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

// Right-to-left pages mirror only if no style names a physical side; every style of the screens is checked.

const ui = new URL("..", import.meta.url).pathname;
const sheets = readdirSync(ui, { recursive: true, encoding: "utf8" }).filter((file) => file.endsWith(".css"));

const physical = [
  /(?:^|[\s;{])(?:margin|padding|border|inset|scroll-margin|scroll-padding)-(?:left|right)\b/,
  /(?:^|[\s;{])(?:left|right)\s*:/,
  /border-(?:top|bottom)-(?:left|right)-radius/,
  /(?:text-align|float|clear)\s*:\s*(?:left|right)\b/,
];

function sides(css: string): string[] {
  return css
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .split("\n")
    .filter((line) => physical.some((rule) => rule.test(line)))
    .map((line) => line.trim());
}

describe("styles", () => {
  it("finds physical sides where they are", () => {
    expect(sides("a { margin-left: 1px; }\nb { right: 0 }\nc { text-align: right; }\nd { border-top-left-radius: 2px }")).toHaveLength(4);
    expect(sides("a { margin-inline-start: 1px; inset-inline-end: 0; text-align: start; }\n/* left: 0 */")).toEqual([]);
  });

  it.each(sheets)("%s uses logical properties only", (file) => {
    expect(sides(readFileSync(join(ui, file), "utf8")), relative(ui, file)).toEqual([]);
  });
});
