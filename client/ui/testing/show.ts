// The box of the test page a browser test draws its screen into, taken off the page after each test.
import type { ComponentChild } from "preact";
import { render } from "preact";

let box: HTMLElement | null = null;

/** Draws `view` in a new box at the end of the page, styled as given, in place of one drawn before; answers the box. */
export function show(view: ComponentChild, style: Partial<CSSStyleDeclaration> = {}): HTMLElement {
  clearShown();
  box = document.body.appendChild(document.createElement("div"));
  Object.assign(box.style, style);
  render(view, box);
  return box;
}

/** Takes what `show` drew off the page, for `afterEach`. */
export function clearShown(): void {
  if (box) render(null, box);
  box?.remove();
  box = null;
}
