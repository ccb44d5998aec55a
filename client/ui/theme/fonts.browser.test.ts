import { describe, expect, it } from "vitest";
import "../theme.css";

// The shipped faces in Chromium: each script's file is fetched only once text in it is on the page.

function fontFiles(): string[] {
  return performance
    .getEntriesByType("resource")
    .map((entry) => entry.name.split("/").pop()!.split("?")[0]!)
    .filter((name) => name.endsWith(".woff2"));
}

async function showText(text: string, style = "") {
  const line = document.body.appendChild(document.createElement("p"));
  line.textContent = text;
  line.style.cssText = style;
  await document.fonts.ready;
  return line;
}

describe("fonts", () => {
  it("load the subset files of the scripts on the page and no others", async () => {
    await showText("Private conversations, encrypted on your devices.");
    await expect.poll(fontFiles).toContain("inter-latin-wght-normal.woff2");
    expect(fontFiles().filter((name) => !name.startsWith("inter-latin-wght"))).toEqual([]);

    await showText("مرحبا بك");
    await showText("नमस्ते");
    await showText("Привет");
    await showText("123456", "font-family: var(--font-mono)");
    await expect.poll(fontFiles).toEqual(
      expect.arrayContaining([
        "noto-sans-arabic-arabic-wght-normal.woff2",
        "noto-sans-devanagari-devanagari-wght-normal.woff2",
        "inter-cyrillic-wght-normal.woff2",
        "jetbrains-mono-latin-wght-normal.woff2",
      ]),
    );
    expect(fontFiles().filter((name) => /italic|greek|vietnamese|-ext-/.test(name))).toEqual([]);
    expect(document.fonts.check("16px 'Noto Sans Arabic Variable'", "مرحبا")).toBe(true);
  });
});
