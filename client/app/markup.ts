// The inline markup of message texts turned into a tree the screens draw as elements: spoilers,
// code, bold, underline, strike-through, italic, quote lines, emoji shortcodes and links. The
// text is never handed to the page as HTML, so whatever a peer writes shows as written.
import { emojiFromShortcode } from "../messaging/content";

export type Span =
  | { kind: "text"; text: string }
  | { kind: "link"; text: string; href: string }
  | { kind: "code"; text: string }
  | { kind: "spoiler" | "bold" | "underline" | "strike" | "italic"; children: Span[] };

/** Consecutive lines that are, or are not, a quote. */
export interface Block {
  quote: boolean;
  lines: Span[][];
}

type Marker = { kind: "spoiler" | "code" | "bold" | "underline" | "strike" | "italic"; pattern: RegExp };

// In this order where two start at the same place; each span stays on its line.
const markers: readonly Marker[] = [
  { kind: "spoiler", pattern: /\|\|([^\n]+?)\|\|/g },
  { kind: "code", pattern: /`([^`\n]+)`/g },
  { kind: "bold", pattern: /\*\*([^\n]+?)\*\*/g },
  { kind: "underline", pattern: /__([^\n]+?)__/g },
  { kind: "strike", pattern: /~~([^\n]+?)~~/g },
  { kind: "italic", pattern: /\*([^*\n]+)\*/g },
];

const LINK = /\b(?:https?:\/\/|mailto:)[^\s<>"]+/gi;
const SHORTCODE = /:f3_([^:\s]*):|:ssg?_[A-Za-z0-9]+_[A-Za-z]+:/g;
const TRAILING = /[.,;:!?'"”’)\]]+$/;

/** Only these open outside the client; anything else stays text. */
export function isOpenableLink(href: string): boolean {
  try {
    return ["http:", "https:", "mailto:"].includes(new URL(href).protocol);
  } catch {
    return false;
  }
}

function emoji(text: string): string {
  return text.replace(SHORTCODE, (whole, hex: string | undefined) => (hex === undefined ? "✨" : emojiFromShortcode(hex)));
}

function plain(text: string): Span[] {
  const spans: Span[] = [];
  let at = 0;
  for (const match of text.matchAll(LINK)) {
    const href = match[0].replace(TRAILING, "");
    if (!isOpenableLink(href)) continue;
    const start = match.index;
    if (start > at) spans.push({ kind: "text", text: emoji(text.slice(at, start)) });
    spans.push({ kind: "link", text: href, href });
    at = start + href.length;
  }
  if (at < text.length) spans.push({ kind: "text", text: emoji(text.slice(at)) });
  return spans;
}

function inline(text: string): Span[] {
  let first: { marker: Marker; match: RegExpExecArray } | null = null;
  for (const marker of markers) {
    marker.pattern.lastIndex = 0;
    const match = marker.pattern.exec(text);
    if (match && (!first || match.index < first.match.index)) first = { marker, match };
  }
  if (!first) return plain(text);
  const { marker, match } = first;
  const inner = match[1]!;
  const span: Span =
    marker.kind === "code"
      ? { kind: "code", text: inner }
      : { kind: marker.kind, children: marker.kind === "spoiler" ? plain(inner) : inline(inner) };
  const before = text.slice(0, match.index);
  const after = text.slice(match.index + match[0].length);
  return [...(before ? plain(before) : []), span, ...(after ? inline(after) : [])];
}

/** The text as blocks of lines, quotes apart, each line a list of spans. */
export function parseMarkup(text: string): Block[] {
  const blocks: Block[] = [];
  for (const line of text.split("\n")) {
    const quote = line.startsWith(">");
    const body = quote ? line.replace(/^>[ ]?/, "") : line;
    const last = blocks[blocks.length - 1];
    const spans = inline(body);
    if (last && last.quote === quote) last.lines.push(spans);
    else blocks.push({ quote, lines: [spans] });
  }
  return blocks;
}
