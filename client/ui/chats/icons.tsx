// The line icons of the chat screens. Those that point along the reading direction are mirrored
// in right-to-left pages.

const paths = {
  compose: "M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4",
  search: "M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM20 20l-4-4",
  pin: "M9 4h6l-1 6 4 3H6l4-3zM12 13v7",
  muted: "M11 5L6 9H3v6h3l5 4zM16 9l5 6M21 9l-5 6",
  timer: "M12 21a8 8 0 1 0 0-16 8 8 0 0 0 0 16zM12 9v4l2.5 2.5M10 2h4",
  clock: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 7v5l3 2",
  sent: "M5 12.5l4.5 4.5L19 7",
  delivered: "M2 12.5L6.5 17 16 7M9.5 16.5l.5.5L19.5 7",
  reply: "M10 8L5 12l5 4M5 12h9a5 5 0 0 1 5 5v1",
  forward: "M14 8l5 4-5 4M19 12h-9a5 5 0 0 0-5 5v1",
  smile: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM8.5 14a4 4 0 0 0 7 0M9 9.5h.01M15 9.5h.01",
  attach: "M20 11.5l-7.8 7.8a5 5 0 0 1-7.1-7.1L13 4.4a3.3 3.3 0 0 1 4.7 4.7L9.9 17a1.7 1.7 0 0 1-2.4-2.4l7.1-7.1",
  send: "M4 12l16-8-6 16-2.5-6.5z",
  info: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 11v5M12 8h.01",
  mask: "M3 8c3-2 6-2 9 0 3-2 6-2 9 0v3c0 4-3 6-5 6-1.5 0-2.5-1-4-1s-2.5 1-4 1c-2 0-5-2-5-6zM7 11h3M14 11h3",
  shield: "M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z",
} as const;

export type ChatIconName = keyof typeof paths;

const mirrored: ReadonlySet<ChatIconName> = new Set(["reply", "forward", "send"]);

export function ChatIcon(props: { name: ChatIconName }) {
  return (
    <svg class={mirrored.has(props.name) ? "icon icon-mirrored" : "icon"} viewBox="0 0 24 24" stroke-width={2} aria-hidden="true">
      <path d={paths[props.name]} />
    </svg>
  );
}

/** A square button with one of the chat icons; `label` names it and shows as its tooltip. */
export function ChatIconButton(props: {
  label: string;
  icon: ChatIconName;
  onClick: () => void;
  disabled?: boolean;
  pressed?: boolean;
  expanded?: boolean;
}) {
  return (
    <button
      type="button"
      class="icon-button"
      aria-label={props.label}
      title={props.label}
      aria-pressed={props.pressed}
      aria-expanded={props.expanded}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <ChatIcon name={props.icon} />
    </button>
  );
}
