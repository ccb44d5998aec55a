import type { ComponentChildren } from "preact";
import "./empty-state.css";

/** What a list or pane shows when it has nothing yet, with an optional way forward. */
export function EmptyState(props: { title: string; text?: string; action?: ComponentChildren }) {
  return (
    <div class="empty-state">
      <p class="empty-state-title">{props.title}</p>
      {props.text && <p class="empty-state-text">{props.text}</p>}
      {props.action}
    </div>
  );
}
