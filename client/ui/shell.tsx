import type { ComponentChildren } from "preact";
import { render } from "preact";
import { brand } from "../platform/brand";
import "./theme.css";

function BrandMark() {
  return (
    <svg class="mark" viewBox="0 0 48 48" aria-hidden="true">
      <rect x="4" y="4" width="40" height="40" rx="12" class="mark-tile" />
      <path d="M15 33V15l18 18V15" class="mark-stroke" />
    </svg>
  );
}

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

export function mount(view: ComponentChildren): void {
  const root = document.getElementById("app");
  if (root) render(view, root);
}
