import type { ComponentChildren } from "preact";
import "./badge.css";

export type BadgeProps = {
  children: ComponentChildren;
  /** "muted" for counts that should not call for attention, e.g. of a muted chat. */
  tone?: "accent" | "muted";
  /** What screen readers say instead of the bare content, e.g. "3 unread messages". */
  label?: string;
};

/** A small pill with a count or a short word. */
export function Badge({ children, tone = "accent", label }: BadgeProps) {
  return (
    <span class={`badge badge-${tone}`}>
      {label ? (
        <>
          <span aria-hidden="true">{children}</span>
          <span class="visually-hidden">{label}</span>
        </>
      ) : (
        children
      )}
    </span>
  );
}
