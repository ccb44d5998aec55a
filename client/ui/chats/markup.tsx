// A message's text drawn from its markup: elements and text nodes only, never HTML from the text.
import { useState } from "preact/hooks";
import type { Span } from "../../app";
import { parseMarkup } from "../../app";
import { t } from "../i18n";

function Spoiler(props: { children: Span[]; onLink: (href: string) => void }) {
  const [shown, setShown] = useState(false);
  if (shown) return <span class="markup-spoiler-shown">{props.children.map((s) => spanView(s, props.onLink))}</span>;
  return (
    <button type="button" class="markup-spoiler" aria-label={t("Spoiler, tap to show")} onClick={() => setShown(true)}>
      <span aria-hidden="true">{props.children.map((s) => spanView(s, () => undefined))}</span>
    </button>
  );
}

function spanView(span: Span, onLink: (href: string) => void) {
  switch (span.kind) {
    case "text":
      return span.text;
    case "link":
      return (
        <a
          href={span.href}
          class="markup-link"
          dir="ltr"
          onClick={(event) => {
            event.preventDefault();
            onLink(span.href);
          }}
        >
          {span.text}
        </a>
      );
    case "code":
      return <code class="markup-code">{span.text}</code>;
    case "spoiler":
      return <Spoiler onLink={onLink}>{span.children}</Spoiler>;
    case "bold":
      return <strong>{span.children.map((s) => spanView(s, onLink))}</strong>;
    case "italic":
      return <em>{span.children.map((s) => spanView(s, onLink))}</em>;
    case "underline":
      return <u>{span.children.map((s) => spanView(s, onLink))}</u>;
    case "strike":
      return <s>{span.children.map((s) => spanView(s, onLink))}</s>;
  }
}

/** The text with its markup; each block of quote lines as a quote. */
export function MessageText(props: { text: string; onLink: (href: string) => void }) {
  const blocks = parseMarkup(props.text);
  return (
    <div class="message-text" dir="auto">
      {blocks.map((block) => {
        const lines = block.lines.map((line, i) => (
          <>
            {i > 0 && <br />}
            {line.map((s) => spanView(s, props.onLink))}
          </>
        ));
        return block.quote ? <blockquote class="markup-quote">{lines}</blockquote> : <p class="markup-lines">{lines}</p>;
      })}
    </div>
  );
}
