// Puts an appearance on the document element: the attributes the theme CSS keys on, plus lang and dir.

import { languageOf } from "../i18n/languages";
import type { Appearance, Theme } from "./record";

const lightQuery = "(prefers-color-scheme: light)";

/** The colour scheme a theme shows now; "auto" follows the system. */
function schemeOf(theme: Theme): "dark" | "light" {
  if (theme === "auto") return matchMedia(lightQuery).matches ? "light" : "dark";
  return theme === "daylight" ? "light" : "dark";
}

export function applyAppearance(appearance: Appearance): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", appearance.theme);
  root.setAttribute("data-scheme", schemeOf(appearance.theme));
  root.setAttribute("data-accent", appearance.accent);
  root.setAttribute("data-text", appearance.text);
  root.setAttribute("data-motion", appearance.reduceMotion ? "reduced" : "full");
  root.setAttribute("lang", appearance.lang);
  root.setAttribute("dir", languageOf(appearance.lang).dir);
}
