import "./icon.css";

// The few line icons the components draw. Icons that point along the reading direction
// (back) are mirrored in right-to-left pages.

const paths = {
  back: "M15 5l-7 7 7 7",
  close: "M6 6l12 12M18 6L6 18",
  more: "M5 12h.01M12 12h.01M19 12h.01",
  check: "M5 12.5l4.5 4.5L19 7",
  down: "M6 9l6 6 6-6",
  person: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4.5 20a7.5 7.5 0 0 1 15 0",
  saved: "M6 4h12v16l-6-4.5L6 20z",
} as const;

export type IconName = keyof typeof paths;

const mirrored: ReadonlySet<IconName> = new Set(["back"]);
// Dots drawn as round line caps need a thicker line to read as dots.
const heavy: ReadonlySet<IconName> = new Set(["more"]);

export function Icon(props: { name: IconName }) {
  return (
    <svg
      class={mirrored.has(props.name) ? "icon icon-mirrored" : "icon"}
      viewBox="0 0 24 24"
      stroke-width={heavy.has(props.name) ? 3.5 : 2}
      aria-hidden="true"
    >
      <path d={paths[props.name]} />
    </svg>
  );
}
