import { h, render } from "preact";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { cdp } from "vitest/browser";
import bootstrap from "../bootstrap/appearance.js?raw";
import { Spinner } from "../components";
import "../theme.css";
import { saveAppearance } from "./index";

// The real pre-paint script, theme CSS and save path in Chromium: changes show at once, with no reload.

const root = document.documentElement;
const style = (element: Element, property: string) => getComputedStyle(element).getPropertyValue(property).trim();

async function systemScheme(value: "light" | "dark") {
  await cdp().send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-color-scheme", value }] });
}

beforeAll(async () => {
  localStorage.removeItem("cv-appearance");
  await systemScheme("dark");
  const script = document.createElement("script");
  script.textContent = bootstrap;
  document.head.append(script);
});

afterAll(async () => {
  localStorage.removeItem("cv-appearance");
  await cdp().send("Emulation.setEmulatedMedia", { features: [] });
});

describe("appearance in the page", () => {
  it("applies theme, accent, text size and reduced motion at once, on the same page", async () => {
    (window as { samePage?: boolean }).samePage = true;
    expect(style(document.body, "background-color")).toBe("rgb(14, 19, 18)");
    expect(style(root, "font-size")).toBe("14px");

    saveAppearance({ theme: "daylight" });
    expect(style(document.body, "background-color")).toBe("rgb(242, 245, 244)");
    expect(style(document.body, "color-scheme")).toBe("light");

    saveAppearance({ accent: "violet", text: "larger" });
    expect(style(root, "--accent")).toBe("#6546d1");
    expect(style(root, "font-size")).toBe("18px");

    const host = document.body.appendChild(document.createElement("div"));
    render(h(Spinner, null), host);
    const spinner = host.querySelector('[role="progressbar"]')!;
    expect(style(spinner, "animation-name")).toBe("spinner-turn");
    saveAppearance({ reduceMotion: true });
    expect(style(spinner, "animation-name")).toBe("none");
    render(null, host);
    host.remove();

    expect(JSON.parse(localStorage.getItem("cv-appearance")!)).toEqual({ theme: "daylight", accent: "violet", text: "larger", reduceMotion: true });
    expect((window as { samePage?: boolean }).samePage).toBe(true);
  });

  it("lets the auto theme follow the system while the page is open", async () => {
    saveAppearance({ theme: "auto" });
    expect(root.dataset["scheme"]).toBe("dark");
    await systemScheme("light");
    await expect.poll(() => root.dataset["scheme"]).toBe("light");
    expect(style(document.body, "background-color")).toBe("rgb(242, 245, 244)");
    await systemScheme("dark");
    await expect.poll(() => root.dataset["scheme"]).toBe("dark");

    saveAppearance({ theme: "vault" });
    await systemScheme("light");
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(root.dataset["scheme"]).toBe("dark");
  });
});
