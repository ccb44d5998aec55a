import { useState } from "preact/hooks";
import { classes } from "./classes";
import type { IconName } from "./icon";
import { Icon } from "./icon";
import "./avatar.css";

export type AvatarProps = {
  /** The person's name, for the initials and the colour. */
  name: string;
  /** A picture address; the initials show until it loads and if it fails. */
  photo?: string | null;
  /** A sign in place of the initials, for a chat that is not a person (Saved Messages). */
  icon?: IconName;
  size?: "small" | "medium" | "large";
};

const colours = 6;
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });
// A character a reader takes for the start of a name: a letter, a digit or a pictograph, not a
// bracket, an at sign or an invisible direction mark.
const nameStart = /[\p{L}\p{N}\p{Extended_Pictographic}]/u;

/** The first character of a word as the reader sees it (with its marks), skipping what no name starts with. */
function firstOf(word: string): string | undefined {
  for (const { segment } of graphemes.segment(word)) if (nameStart.test(segment)) return segment;
  return undefined;
}

/** The first character of the first two words that have one, as the reader sees characters. */
export function initials(name: string): string {
  return name
    .split(/\s+/)
    .map(firstOf)
    .filter((first) => first !== undefined)
    .slice(0, 2)
    .join("")
    .toLocaleUpperCase();
}

/** The same name always gets the same of the six avatar colours. */
function colourOf(name: string): number {
  let hash = 0;
  for (const char of name) hash = (hash * 31 + char.codePointAt(0)!) >>> 0;
  return (hash % colours) + 1;
}

/** A round picture of a person: their photo, or their initials on a colour. Decorative: the name is shown beside it. */
export function Avatar({ name, photo, icon, size = "medium" }: AvatarProps) {
  const [failed, setFailed] = useState<string | null>(null);
  const letters = initials(name);
  return (
    <span class={classes("avatar", `avatar-${size}`, icon ? "avatar-sign" : `avatar-colour-${colourOf(name)}`)} aria-hidden="true">
      {icon ? <Icon name={icon} /> : letters ? <span class="avatar-initials">{letters}</span> : <Icon name="person" />}
      {photo && photo !== failed && <img class="avatar-photo" src={photo} alt="" onError={() => setFailed(photo)} />}
    </span>
  );
}
