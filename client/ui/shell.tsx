import type { ComponentChildren } from "preact";
import { render } from "preact";
import { brand } from "../app";
import { whenLanguageReady } from "./i18n";
import "./theme.css";

function BrandMark() {
  return (
    <svg class="mark" viewBox="0 0 48 48" aria-hidden="true">
      <rect x="4" y="4" width="40" height="40" rx="12" class="mark-tile" />
      <path d="M15 33V15l18 18V15" class="mark-stroke" />
    </svg>
  );
}

/** The centred card of pages that show one message or form. */
export function Screen(props: { children?: ComponentChildren }) {
  return (
    <main class="screen">
      <div class="card">
        <div class="brand">
          <BrandMark />
          <span class="brand-name">{brand.name}</span>
        </div>
        {props.children}
      </div>
    </main>
  );
}

/** Draws the page once its language is ready, so that every text is produced translated. */
export function mount(view: () => ComponentChildren): void {
  void whenLanguageReady().then(() => {
    const root = document.getElementById("app");
    if (root) render(view(), root);
  });
}
