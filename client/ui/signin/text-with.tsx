import type { ComponentChildren } from "preact";

/** A translated sentence (`t` already applied) with one placeholder drawn as an element (an address in bold). */
export function TextWith(props: { text: string; name: string; children: ComponentChildren }) {
  const [before, after] = props.text.split(`{${props.name}}`);
  return (
    <>
      {before}
      {props.children}
      {after}
    </>
  );
}
