import { describe, expect, it } from "vitest";
import { initials } from "./avatar";

describe("avatar initials", () => {
  it.each([
    ["Ada Lovelace", "AL"],
    ["ada", "A"],
    ["  Grace   Brewster Hopper ", "GB"],
    ["Élodie ǆokić", "ÉǄ"],
    ["e\u0308lise Ng", "E\u0308N"],
    ["नमस्ते दुनिया", "नदु"],
    ["李小龙", "李"],
    ["محمد علي", "مع"],
    ["👩‍💻 dev", "👩‍💻D"],
    ["\u200fمحمد علي", "مع"],
    ["(Maria) Lopez", "ML"],
    ["@jonas", "J"],
    ["Tom 🎉", "T🎉"],
    ["— —", ""],
    ["", ""],
    ["   ", ""],
  ])("%j gives %j", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});
