import type { ComponentChildren } from "preact";
import "./list.css";

/** A list of rows; `label` names it for screen readers (e.g. "Ways to confirm"). */
export function List(props: { label?: string; children?: ComponentChildren }) {
  return (
    <ul class="list" aria-label={props.label}>
      {props.children}
    </ul>
  );
}

export type ListRowProps = {
  /** The main line; names and other text people wrote keep their own direction. */
  title: string;
  subtitle?: string;
  /** Before the text, e.g. an avatar. */
  leading?: ComponentChildren;
  /** A short line at the end of the title line, e.g. a time. */
  meta?: string;
  /** At the end of the second line, e.g. a badge. Nothing interactive when the row is a button. */
  trailing?: ComponentChildren;
  /** Makes the whole row one button. */
  onClick?: () => void;
  /** The row that is open or chosen now. */
  current?: boolean;
};

/** One row of a list; a button when it has `onClick`. */
export function ListRow({ title, subtitle, leading, meta, trailing, onClick, current }: ListRowProps) {
  const content = (
    <>
      {leading && <span class="row-leading">{leading}</span>}
      <span class="row-title" dir="auto">
        {title}
      </span>
      {meta && <span class="row-meta">{meta}</span>}
      {subtitle && (
        <span class="row-subtitle" dir="auto">
          {subtitle}
        </span>
      )}
      {trailing && <span class="row-trailing">{trailing}</span>}
    </>
  );
  return (
    <li class="list-item">
      {onClick ? (
        <button type="button" class="row row-button" aria-current={current ? "true" : undefined} onClick={onClick}>
          {content}
        </button>
      ) : (
        <div class="row">{content}</div>
      )}
    </li>
  );
}
