// The line icons of the media views. Those that point along the reading direction are mirrored
// in right-to-left pages.

const paths = {
  mic: "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3",
  play: "M8 5.5v13l10.5-6.5z",
  pause: "M8 5v14M16 5v14",
  send: "M4 12l16-8-6 16-2.5-6.5z",
  trash: "M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13",
  previous: "M15 5l-7 7 7 7",
  next: "M9 5l7 7-7 7",
  download: "M12 4v11M7 10l5 5 5-5M5 20h14",
  file: "M7 3h7l5 5v13H7zM14 3v5h5",
  listen: "M4 13a8 8 0 0 1 16 0v4a2 2 0 0 1-2 2h-1v-6h3M4 13v4a2 2 0 0 0 2 2h1v-6H4",
  stop: "M7 7h10v10H7z",
  lock: "M7 11V8a5 5 0 0 1 10 0v3M6 11h12v9H6z",
} as const;

export type MediaIconName = keyof typeof paths;

const mirrored: ReadonlySet<MediaIconName> = new Set(["previous", "next", "send"]);
const filled: ReadonlySet<MediaIconName> = new Set(["play", "stop"]);

export function MediaIcon(props: { name: MediaIconName }) {
  return (
    <svg class={mirrored.has(props.name) ? "media-icon media-icon-mirrored" : "media-icon"} viewBox="0 0 24 24" aria-hidden="true">
      <path d={paths[props.name]} fill={filled.has(props.name) ? "currentColor" : "none"} />
    </svg>
  );
}
